// The crypto framework in one include: keys, the algorithm interfaces and the factories.
#pragma once

#include "txvkryalgorithm.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"
