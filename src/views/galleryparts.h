#pragma once
// What the gallery's two units (views/gallery.cpp draws, views/gallerystate.cpp
// keeps the listing and the current entry) share: local days and positions.
#include <ctime>
#include <string>

#include "views/gallery.h"

namespace galleryparts {

std::tm localTm(TimePoint t);
// The local calendar day as a number yyyymmdd; cheaper than its text when
// every entry of a long listing needs one.
int localDayNumber(TimePoint t);
// The day key of a day number: yyyy-mm-dd.
std::string dayKeyOf(int dayNumber);

inline int entryCount(const galleryState& st) { return int(st.entries.size()); }
inline bool hasCurrent(const galleryState& st) { return st.idx >= 0 && st.idx < entryCount(st); }
inline int wrapped(int i, int n) { return ((i % n) + n) % n; }

}  // namespace galleryparts
