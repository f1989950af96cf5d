#include "imaging/zel_video.h"
