#include "base/localclock.h"

std::tm localCalendar(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}
