#include "main_window/number_readers.h"
