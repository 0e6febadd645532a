// The identity that every class of the toolkit's interfaces answers: a static class name, a
// virtual getName and a virtual isKindOf that says yes to its own name and otherwise asks its base.
// TXVKind<Self, Base> writes the two virtual members once; Self supplies getClassName().
#pragma once

#include "txvstring.h"

template <class Self, class Base>
class TXVKind : public Base {
public:
    using Base::Base;

    TXVString getName() const override { return Self::getClassName(); }
    bool isKindOf(const TXVString& name) const override {
        return name.compare(Self::getClassName()) == 0 || Base::isKindOf(name);
    }
};
