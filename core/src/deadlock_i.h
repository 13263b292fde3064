// The deadlock report's parts (the crash routine writes the report when the
// kernel's port finds every task blocked for ever).
#pragma once

#include <core/event_flag.h>

// Writes one line per blocked task: "\r\n\t[name] waits ..." with what it
// waits on, in creation order.
void vorn_deadlock_put_tasks(void);

// The record whose ready flag is `flag`, or NULL (record.cpp). Reads the
// registry without its lock: only for reports made while nothing runs.
const char* vorn_record_name_of_flag(const VornEventFlag* flag);
