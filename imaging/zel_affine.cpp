#include "imaging/zel_affine.h"
