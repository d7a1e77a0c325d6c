// A date and a time of day to the hundredth of a second, as DOS keeps them.
#pragma once

struct calendar {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, hsecond = 0;
};
