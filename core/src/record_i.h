// The record registry's part in start-up (corvane.cpp).
#pragma once

// Notes that `name` will never be created: `owner`, the service that
// creates it, is not built into this image. Opening the record before
// anyone else creates it then crashes at once, naming both, instead of
// waiting for ever. Creating it (a stand-in for the service) clears the
// note.
void vorn_record_set_owner_absent(const char* name, const char* owner);
