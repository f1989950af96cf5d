#include "imaging/zel_display_ex.h"
