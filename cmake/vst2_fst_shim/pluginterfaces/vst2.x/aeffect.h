#pragma once
#include "fst_compat.h"
