# Runs corvane-sim and checks its exit status and log.
#   cmake -DSIM=<corvane-sim> -DCASE=boot|plain|arguments|settings|files|screens -DWORK=<dir> -P sim_check.cmake
# The cases reset, error, error-bare and pty run the simulator around the
# stand-in updater service of sim_test_firmware.cpp; update, coproc-fault
# and update-error run the real updater on a card that -DCARD_SCRIPT makes.

string(ASCII 27 ESC)
# How a run without a card ends: at the time limit (4), or, once the image
# has the updater, in the update's error stage (1: no pointer file).
if(NOT DEFINED IDLE_STATUS)
  set(IDLE_STATUS 4)
endif()
# A figure of the summary: seconds with three decimals.
set(number "[0-9]+\\.[0-9][0-9][0-9]")

function(run_sim out_var status_var)
  # Output goes through files; --raw-log keeps the log port's exact bytes.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CORVANE_SIM_TEST_UPDATE=${script} ${SIM} --raw-log ${ARGN}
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

# The summary's lines (standard error) must end with `last`.
function(expect_last_line text last)
  string(LENGTH "${text}" text_length)
  string(LENGTH "${last}\n" last_length)
  if(text_length LESS last_length)
    message(FATAL_ERROR "missing last line: [${last}]\n--- output ---\n${text}")
  endif()
  math(EXPR start "${text_length} - ${last_length}")
  string(SUBSTRING "${text}" ${start} -1 tail)
  if(NOT tail STREQUAL "${last}\n")
    message(FATAL_ERROR "last line is not [${last}]\n--- output ---\n${text}")
  endif()
endfunction()

function(expect_match text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "no match for [${regex}]\n--- output ---\n${text}")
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
  expect_status("${status}" ${IDLE_STATUS} "--max-seconds 2")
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
  # Every service of the table is built into the simulator and starts.
  string(FIND "${output}" "is not built into this image" missing)
  if(NOT missing EQUAL -1)
    message(FATAL_ERROR "a service is not built in:\n${output}")
  endif()
  # The power service finds the charger on the board and its battery.
  expect_text("${output}" "[I][bq25798] ${ESC}[0mret: 1 pn: 3 rev: 1\n")
  expect_text("${output}" "[I][Power] ${ESC}[0mCharger is ready\n")
  expect_text("${output}" "[I][Power] ${ESC}[0mBattery is present\n")
  expect_text("${output}" "[I][Power] ${ESC}[0mRunning event loop\n")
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
  expect_status("${status}" ${IDLE_STATUS} "plain --max-seconds 1")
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
  expect_text("${output}" "--uart2 pty")
  expect_text("${output}" "--coproc-fault ATTEMPT:KIND[:PACKET]")
  foreach(bad "--coproc-fault" "--coproc-fault;1" "--coproc-fault;0:nak" "--coproc-fault;7:nak"
          "--coproc-fault;x:nak" "--coproc-fault;1:bogus" "--coproc-fault;1:silence:3" "--coproc-fault;1:nak:x"
          "--coproc-fault;1:nak:2:3" "--coproc-fault;1:nak;--coproc-fault;1:chatty"
          "--coproc-fault;1:chatty;--uart2;pty")
    run_sim(output status ${bad})
    expect_status("${status}" 3 "${bad}")
    expect_text("${last_errors}" "--coproc-fault")
  endforeach()
  foreach(bad "--bogus" "--max-seconds;abc" "--max-seconds;0" "--max-seconds" "--settings" "--flash" "--coproc-out"
          "--uart2" "--sd" "--screens" "--battery;empty" "--battery;1999" "--battery;4201" "--battery;38OO"
          "--charger;12v" "--battery" "--charger")
    run_sim(output status ${bad})
    expect_status("${status}" 3 "${bad}")
  endforeach()
  # Files and folders that cannot be made, a device that is no serial port.
  file(WRITE ${WORK}/plain-file "")
  foreach(bad "--flash;${WORK}/no-such-folder/flash.bin" "--coproc-out;${WORK}/plain-file/images"
          "--uart2;${WORK}/plain-file" "--uart2;${WORK}/no-such-device" "--sd;${WORK}/no-such-image"
          "--screens;${WORK}/plain-file/shots")
    run_sim(output status --max-seconds 1 ${bad})
    expect_status("${status}" 3 "${bad}")
    list(GET bad 1 path)
    expect_text("${last_errors}" "${path}")
  endforeach()
  expect_text("${last_errors}" "")
  # A settings file the simulator could never write back.
  foreach(bad "${WORK}/no-such-folder/settings.bin" "${WORK}")
    run_sim(output status --max-seconds 1 --settings ${bad})
    expect_status("${status}" 3 "--settings ${bad}")
    expect_text("${last_errors}" "--settings ${bad}")
  endforeach()
  expect_text("${last_errors}" "not a regular file")
  # The battery and the charger the options choose.
  run_sim(output status --max-seconds 1 --battery absent --charger 5v)
  expect_text("${output}" "[I][Power] ${ESC}[0mBattery is not present\n")
elseif(CASE STREQUAL "settings")
  # A block with boot mode 1 (magic 0xB00B0005, version 1, little endian).
  set(block ${WORK}/settings.bin)
  execute_process(COMMAND printf "\\005\\000\\013\\260\\001\\000\\000\\000\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
    OUTPUT_FILE ${block})
  run_sim(output status --max-seconds 1 --settings ${block})
  expect_status("${status}" ${IDLE_STATUS} "--settings")
  expect_text("${output}" "Boot mode 1\n")
  # A missing file starts from a fresh block, written for the next run.
  run_sim(output status --max-seconds 1 --settings ${WORK}/fresh.bin)
  expect_text("${output}" "Boot mode 0\n")
  # The block (28 bytes) starts the file; the chip's battery-backed domain
  # may follow in a section of its own.
  file(SIZE ${WORK}/fresh.bin size)
  if(size LESS 28)
    message(FATAL_ERROR "settings block file has ${size} bytes, expected at least 28")
  endif()
  file(READ ${WORK}/fresh.bin header LIMIT 8 HEX)
  if(NOT header STREQUAL "05000bb001000000")
    message(FATAL_ERROR "settings block file starts with ${header}, expected the block's magic and version")
  endif()
elseif(CASE STREQUAL "files")
  # A missing flash file is created with the flash's size, erased; the
  # co-processor's folder is created with its parents.
  run_sim(output status --max-seconds 1 --flash ${WORK}/flash.bin --coproc-out ${WORK}/out/images)
  expect_status("${status}" ${IDLE_STATUS} "--flash --coproc-out")
  file(SIZE ${WORK}/flash.bin size)
  if(NOT size EQUAL 4194304)
    message(FATAL_ERROR "flash file has ${size} bytes, expected 4 MiB")
  endif()
  foreach(offset 0 2097152 4194288)
    file(READ ${WORK}/flash.bin bytes OFFSET ${offset} LIMIT 16 HEX)
    if(NOT bytes STREQUAL "ffffffffffffffffffffffffffffffff")
      message(FATAL_ERROR "flash file at ${offset}: ${bytes}, expected erased bytes")
    endif()
  endforeach()
  if(NOT IS_DIRECTORY ${WORK}/out/images)
    message(FATAL_ERROR "--coproc-out did not create ${WORK}/out/images")
  endif()
  expect_text("${last_errors}" "corvane-sim: co-processor images received: none\n")
elseif(CASE STREQUAL "screens")
  # The folder is created with its parents; the back panel's picture is a
  # PNG four times the panel's 160 × 80 pixels, the front panel's eight
  # times its 72 × 16 LEDs.
  run_sim(output status --max-seconds 2 --screens ${WORK}/shots/run)
  expect_status("${status}" ${IDLE_STATUS} "--screens")
  # signature, IHDR chunk length and type, width, height
  foreach(picture "back.png:0000028000000140" "front.png:0000024000000080")
    string(REPLACE ":" ";" picture ${picture})
    list(GET picture 0 name)
    list(GET picture 1 size)
    file(READ ${WORK}/shots/run/${name} header LIMIT 24 HEX)
    if(NOT header STREQUAL "89504e470d0a1a0a0000000d49484452${size}")
      message(FATAL_ERROR "${name} starts with ${header}")
    endif()
  endforeach()
  file(GLOB leftovers ${WORK}/shots/run/.*)
  if(leftovers)
    message(FATAL_ERROR "partly written pictures left behind: ${leftovers}")
  endif()
elseif(CASE STREQUAL "reset")
  set(script reset)
  run_sim(output status --max-seconds 10 --flash ${WORK}/flash.bin)
  expect_status("${status}" 0 "a reset")
  expect_text("${last_errors}" "corvane-sim: the device reset after ")
  # One row per stage: start, simulated time, bound and ratio; the bound of
  # the flash stage is two page erases and 128 bursts (84.92 ms), of the
  # co-processor stage 1152 bytes at 115200 baud (100.0 ms).
  expect_text("${last_errors}" "  stage                           start      time     bound   ratio\n")
  expect_match("${last_errors}" "\n   1 Loading update manifest +${number} +${number} +0\\.000 +-\n")
  expect_match("${last_errors}" "\n   3 Writing flash +${number} +${number} +0\\.085 +[0-9]+\\.[0-9][0-9]\n")
  expect_match("${last_errors}" "\n   5 Writing 917 Radio FW +${number} +${number} +0\\.100 +1\\.[0-9][0-9]\n")
  expect_match("${last_errors}" "\n  12 Restarting\\.\\.\\. +${number} +${number} +0\\.000 +-\n")
  expect_match("${last_errors}" "\n     all stages +${number} +0\\.185 +1\\.[0-9][0-9]\n")
  expect_text("${last_errors}" "corvane-sim: USART2 1152 bytes out, 0 bytes in\n")
  expect_text("${last_errors}" "  bound: USART2 0.100 s + flash 0.085 s + SD 0.000 s (0 blocks at 25 MB/s) + co-processor installing 0.000 s\n")
  expect_text("${last_errors}" "watermark")
  # What the firmware wrote stays in the flash file.
  file(READ ${WORK}/flash.bin bytes OFFSET 1638400 LIMIT 4 HEX)
  if(NOT bytes STREQUAL "5a5a5a5a")
    message(FATAL_ERROR "flash file at page 200: ${bytes}, expected the programmed bytes")
  endif()
elseif(CASE STREQUAL "error")
  set(script error)
  run_sim(output status --max-seconds 10)
  expect_status("${status}" 1 "an update error")
  # The run goes on for a moment after the error stage, so the service's
  # error line is out; its text (with its line feed) comes last.
  expect_text("${output}" "[I][Updater] ${ESC}[0mError: Radio upload failed\n#[5-44], failed at 30%")
  expect_match("${last_errors}" "\n  13 Error +${number} +0\\.100 +0\\.000 +-\n")
  # the time after the error is the simulator's, not the update's
  expect_match("${last_errors}" "\n     all stages +${number} +0\\.185 +1\\.[0-9][0-9]\n")
  expect_last_line("${last_errors}" "corvane-sim: update error at 30%: Radio upload failed\n#[5-44]")
elseif(CASE STREQUAL "error-bare")
  set(script error-bare)
  run_sim(output status --max-seconds 10)
  expect_status("${status}" 1 "an update error without its line")
  expect_last_line("${last_errors}" "corvane-sim: update error in stage 5 (Writing 917 Radio FW)")
elseif(CASE STREQUAL "pty")
  # The firmware listens on USART2; a byte written to the pseudo-terminal
  # whose name the simulator prints reaches it, and its answer comes back.
  set(script listen)
  execute_process(COMMAND bash -c [=[
    CORVANE_SIM_TEST_UPDATE=listen "$1" --uart2 pty --max-seconds 4 >"$2/stdout.txt" 2>"$2/stderr.txt" &
    sim=$!
    # the port listens once the firmware has opened it
    for i in $(seq 400); do
      pty=$(sed -n 's/^corvane-sim: USART2 is on //p' "$2/stderr.txt")
      [ -n "$pty" ] && grep -q 'USART2 is listening' "$2/stdout.txt" && break
      sleep 0.05
    done
    if [ -n "$pty" ]; then
      exec 3<>"$pty"
      printf 'A' >&3
      read -r -t 10 -n 1 answer <&3 && printf '%s' "$answer" >"$2/answer.txt"
    fi
    wait $sim
  ]=] sim-pty ${SIM} ${WORK} RESULT_VARIABLE status TIMEOUT 60)
  file(READ ${WORK}/stdout.txt output)
  file(READ ${WORK}/stderr.txt last_errors)
  expect_status("${status}" 4 "--uart2 pty")
  expect_match("${last_errors}" "^corvane-sim: USART2 is on /dev/pts/[0-9]+\n")
  expect_text("${output}" "[I][SimTest] USART2 received 0x41\n")
  expect_text("${last_errors}" "corvane-sim: USART2 1 bytes out, 1 bytes in\n")
  # the firmware's answer came back through the pseudo-terminal
  file(READ ${WORK}/answer.txt answer)
  expect_status("${answer}" "B" "the answer read from the pseudo-terminal")
elseif(CASE STREQUAL "update")
  # A whole update from a card made with the independent tools: the flash
  # image, both co-processor images, the resources; then the reset.
  execute_process(COMMAND bash ${CARD_SCRIPT} ${WORK} 7 RESULT_VARIABLE rc)
  expect_status("${rc}" 0 "making the card")
  run_sim(output status --max-seconds 600 --sd ${WORK}/card.img --flash ${WORK}/flash.bin
          --coproc-out ${WORK}/out)
  expect_status("${status}" 0 "a complete update")
  expect_text("${last_errors}" "corvane-sim: the device reset after ")
  foreach(row "1 Loading update manifest" "2 Checking DFU file" "3 Writing flash" "4 Validating flash"
          "5 Writing 917 Radio FW" "6 Installing 917 Radio FW" "7 Writing 917 FW" "8 Installing 917 FW"
          "11 Extracting resources" "12 Restarting\\.\\.\\.")
    expect_match("${last_errors}" "\n +${row} +${number} +${number} +${number} +([0-9]+(\\.[0-9][0-9])?|-)\n")
  endforeach()
  expect_match("${last_errors}" "\n  nwp slot 0 +4207 bytes\n  m4  slot 1 +2807 bytes\n")
  # What the co-processor received, what the flash holds, what the card holds.
  foreach(pair "out/nwp-0.rps:nwp.rps" "out/m4-1.rps:m4.rps")
    string(REPLACE ":" ";" files "${pair}")
    list(GET files 0 got)
    list(GET files 1 sent)
    execute_process(COMMAND cmp ${WORK}/${got} ${WORK}/${sent} RESULT_VARIABLE rc)
    expect_status("${rc}" 0 "${got} equals ${sent}")
  endforeach()
  file(SIZE ${WORK}/firmware.bin firmware_size)
  execute_process(COMMAND cmp -n ${firmware_size} -i 1048576:0 ${WORK}/flash.bin ${WORK}/firmware.bin
    RESULT_VARIABLE rc)
  expect_status("${rc}" 0 "the flash holds the firmware at 0x08100000")
  execute_process(COMMAND dd if=${WORK}/card.img of=${WORK}/main.img bs=512 skip=526336 status=none)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1 mtype -i ${WORK}/main.img "::/sub dir/b.txt"
    OUTPUT_VARIABLE unpacked RESULT_VARIABLE rc)
  expect_status("${rc}" 0 "reading an unpacked resource")
  expect_text("${unpacked}" "resource b\n")
  execute_process(COMMAND /usr/sbin/fsck.fat -n ${WORK}/main.img OUTPUT_VARIABLE fsck RESULT_VARIABLE rc)
  expect_status("${rc}" 0 "fsck.fat -n after the update:\n${fsck}")
elseif(CASE STREQUAL "coproc-fault")
  # Scripted co-processor faults: a NAK to the first data packet fails the
  # network-processor image's first attempt, a loader that repeats its
  # banner the application image's first attempt (the third start); each
  # image's next attempt succeeds.
  execute_process(COMMAND bash ${CARD_SCRIPT} ${WORK} 7 RESULT_VARIABLE rc)
  expect_status("${rc}" 0 "making the card")
  run_sim(output status --max-seconds 600 --sd ${WORK}/card.img --coproc-fault 1:nak:2 --coproc-fault 3:chatty)
  expect_status("${status}" 0 "an update with co-processor faults")
  expect_text("${output}" "[E][Kermit] ${ESC}[0mNAK received\n")
  expect_text("${output}" "[W][UpdateTask] ${ESC}[0m917 NWP update attempt 1 failed\n")
  expect_text("${output}" "[I][UpdateTask] ${ESC}[0mAttempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)\n")
  expect_text("${output}" "[I][UpdateTask] ${ESC}[0m917 NWP flashed\n")
  expect_match("${output}" "\\[W\\]\\[SlUpdater\\] ${ESC}\\[0mAttempt time limit of [0-9]+ s expired, state: 1\r?\n")
  expect_text("${output}" "[W][UpdateTask] ${ESC}[0m917 FW update attempt 1 failed\n")
  expect_text("${output}" "[I][UpdateTask] ${ESC}[0m917 FW flashed\n")
  expect_match("${last_errors}" "\n  nwp slot 0 +4207 bytes\n  m4  slot 1 +2807 bytes\n")
elseif(CASE STREQUAL "update-error")
  # A package for another board: the update ends in its error stage.
  execute_process(COMMAND bash ${CARD_SCRIPT} ${WORK} 9 RESULT_VARIABLE rc)
  expect_status("${rc}" 0 "making the card")
  run_sim(output status --max-seconds 600 --sd ${WORK}/card.img)
  expect_status("${status}" 1 "an update for another board")
  expect_text("${output}" "Target mismatch: manifest for '9', device is '7'")
  expect_match("${last_errors}" "\n   1 Loading update manifest +${number} +${number} +${number} +")
  expect_last_line("${last_errors}" "corvane-sim: update error at 1%: Manifest pointer error #[1-20]")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
