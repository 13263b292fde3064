// Host board: the power controller. Its whole register file (the pull
// mirrors included); the core voltage range, the booster, the USB booster
// and the regulator choice each report ready after their settling time.
#pragma once

#include <stdbool.h>

// Whether the backup domain takes writes (DBPR DBP).
bool pwr_model_backup_writable(void);
