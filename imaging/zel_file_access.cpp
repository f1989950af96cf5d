#include "imaging/zel_file_access.h"
