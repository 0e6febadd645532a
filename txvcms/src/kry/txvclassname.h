// Defines Class::getClassName() as the class's own name, made once.
#pragma once

#include "txvstring.h"

#define TXV_DEFINE_CLASS_NAME(Class)         \
    const TXVString& Class::getClassName() { \
        static const TXVString name(#Class); \
        return name;                         \
    }
