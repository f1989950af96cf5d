#include "imaging/zel_video_config.h"
