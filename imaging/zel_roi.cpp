#include "imaging/zel_roi.h"
