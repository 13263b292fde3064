# Runs corvane-sim and checks its exit status and log.
#   cmake -DSIM=<corvane-sim> -DCASE=boot|arguments|settings -DWORK=<dir> -P sim_check.cmake

string(ASCII 27 ESC)

function(run_sim out_var status_var)
  # Output goes through files; --raw-log keeps the log port's exact bytes.
  execute_process(COMMAND ${SIM} --raw-log ${ARGN}
    OUTPUT_FILE ${WORK}/stdout.txt ERROR_FILE ${WORK}/stderr.txt RESULT_VARIABLE status
    TIMEOUT 120)
  # Reading drops the carriage returns; every line of the log must have had
  # one, so the file is longer than the text by its line count.
  file(READ ${WORK}/stdout.txt output)
  file(READ ${WORK}/stderr.txt errors)
  file(SIZE ${WORK}/stdout.txt bytes)
  string(LENGTH "${output}" chars)
  string(REGEX MATCHALL "\n" newlines "${output}")
  list(LENGTH newlines lines)
  math(EXPR carriage_returns "${bytes} - ${chars}")
  if(ARGV0 STREQUAL "--max-seconds" AND NOT carriage_returns EQUAL lines)
    message(FATAL_ERROR "${lines} log lines but ${carriage_returns} carriage returns")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(last_errors "${errors}" PARENT_SCOPE)
endfunction()

function(expect_status actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: exit status ${actual}, expected ${expected}")
  endif()
endfunction()

function(expect_text text needle)
  string(FIND "${text}" "${needle}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "missing: [${needle}]\n--- output ---\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(CASE STREQUAL "boot")
  run_sim(output status --max-seconds 2)
  expect_status("${status}" 4 "--max-seconds 2")
  expect_text("${output}" "[I][Corvane] ${ESC}[0m\n\tFirmware version:\tunknown (RAM)\n\tBuild date:\t\t")
  expect_text("${output}" "\tGit Branch:\t\t")
  # The commit in the banner is the one of the tree that was built.
  find_package(Git QUIET)
  if(GIT_FOUND AND DEFINED SOURCE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
      WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE hash RESULT_VARIABLE rc
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0)
      expect_text("${output}" "\tGit Commit:\t\t${hash} (0)")
    endif()
  endif()
  expect_text("${output}" "[I][Corvane] ${ESC}[0mBoot mode 0\n")
  expect_text("${output}" "[I][SvcStartup] ${ESC}[0mStarting 7 services\n")
  expect_text("${output}" "[W][SvcStartup] ${ESC}[0mService PowerSrv is not built into this image\n")
  # The localisation service is built in and starts with the storage service.
  string(FIND "${output}" "Service L10nSrv is not built into this image" l10n_missing)
  if(NOT l10n_missing EQUAL -1)
    message(FATAL_ERROR "the localisation service is not built in:\n${output}")
  endif()
  expect_text("${output}" "[I][Corvane] ${ESC}[0mStartup complete\n")
  expect_text("${last_errors}" "watermark")
  # Lines logged before the log port was configured reach no port.
  string(FIND "${output}" "[VornHalOs]" early)
  if(NOT early EQUAL -1)
    message(FATAL_ERROR "early log line reached the port:\n${output}")
  endif()
elseif(CASE STREQUAL "plain")
  # Into a file the log is plain text: no colour sequences, "\n" line ends.
  execute_process(COMMAND ${SIM} --max-seconds 1
    OUTPUT_FILE ${WORK}/stdout.txt ERROR_FILE ${WORK}/stderr.txt RESULT_VARIABLE status TIMEOUT 120)
  expect_status("${status}" 4 "plain --max-seconds 1")
  file(READ ${WORK}/stdout.txt output)
  file(SIZE ${WORK}/stdout.txt bytes)
  string(LENGTH "${output}" chars)
  if(NOT bytes EQUAL chars)
    message(FATAL_ERROR "carriage returns in a redirected log")
  endif()
  string(FIND "${output}" "${ESC}" escape)
  if(NOT escape EQUAL -1)
    message(FATAL_ERROR "colour sequence in a redirected log:\n${output}")
  endif()
  expect_text("${output}" "[I][Corvane] Boot mode 0\n")
elseif(CASE STREQUAL "arguments")
  run_sim(output status --help)
  expect_status("${status}" 0 "--help")
  expect_text("${output}" "--max-seconds N")
  foreach(bad "--bogus" "--max-seconds;abc" "--max-seconds;0" "--max-seconds" "--settings")
    run_sim(output status ${bad})
    expect_status("${status}" 3 "${bad}")
  endforeach()
  # A settings file the simulator could never write back.
  foreach(bad "${WORK}/no-such-folder/settings.bin" "${WORK}")
    run_sim(output status --max-seconds 1 --settings ${bad})
    expect_status("${status}" 3 "--settings ${bad}")
    expect_text("${last_errors}" "--settings ${bad}")
  endforeach()
  expect_text("${last_errors}" "not a regular file")
elseif(CASE STREQUAL "settings")
  # A block with boot mode 1 (magic 0xB00B0005, version 1, little endian).
  set(block ${WORK}/settings.bin)
  execute_process(COMMAND printf "\\005\\000\\013\\260\\001\\000\\000\\000\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
    OUTPUT_FILE ${block})
  run_sim(output status --max-seconds 1 --settings ${block})
  expect_status("${status}" 4 "--settings")
  expect_text("${output}" "Boot mode 1\n")
  # A missing file starts from a fresh block, written for the next run.
  run_sim(output status --max-seconds 1 --settings ${WORK}/fresh.bin)
  expect_text("${output}" "Boot mode 0\n")
  file(SIZE ${WORK}/fresh.bin size)
  if(NOT size EQUAL 28)
    message(FATAL_ERROR "settings block file has ${size} bytes, expected 28")
  endif()
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
