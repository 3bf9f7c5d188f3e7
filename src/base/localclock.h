#pragma once
// The calendar fields of a moment in the local time zone; safe to call from
// any thread. One implementation per platform.
#include <ctime>

std::tm localCalendar(std::time_t t);
