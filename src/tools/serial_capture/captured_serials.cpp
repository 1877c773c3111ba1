#include "captured_serials.h"

#include "report.h"
#include "serial_log.h"

unsigned long count_capture(CapturedSerials* captured, const std::string& serial) {
    return ++captured->times[serial];
}

std::string ordinal(unsigned long n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        switch (n % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return std::to_string(n) + suffix;
}

void note_capture(CapturedSerials* captured, const char* serial) {
    unsigned long times = count_capture(captured, serial);
    if (times > 1) {
        // As the console shows it: a line feed or an escape in a serial stays on this line.
        tell_raw("serial_capture: " + console_form(serial) + " already captured in this run (" +
             ordinal(times) + " time)");
    }
}
