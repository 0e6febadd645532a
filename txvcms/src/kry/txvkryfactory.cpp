/*
 * Gives the base factory makers that all return null, and lets a composite factory own a list of
 * providers in the order they were attached.
 */
#include "txvkryfactory.h"

#include <memory>
#include <utility>

#include "kry/txvclassname.h"
#include "txvexception.h"

namespace {

constexpr const char* kSource = "txvcms/src/kry/txvkryfactory";

// The base interface serves nothing and reads none of its arguments.
template <class... Arguments>
constexpr void unused(const Arguments&...) {}

}  // namespace

TXV_DEFINE_CLASS_NAME(TXVKRYAlgorithmFactory)
TXV_DEFINE_CLASS_NAME(TXVKRYCompositeAlgorithmFactory)

#define TXV_KRY_NULL_MAKER(family, name, params, args)  \
    family* TXVKRYAlgorithmFactory::name params const { \
        unused args;                                    \
        return nullptr;                                 \
    }
TXV_KRY_MAKERS(TXV_KRY_NULL_MAKER)
#undef TXV_KRY_NULL_MAKER

TXVKRYCompositeAlgorithmFactory::~TXVKRYCompositeAlgorithmFactory() = default;

// Takes ownership before anything can throw, so the provider is freed even when the list cannot
// grow. Refusing null lets duplicate() call each entry unchecked.
void TXVKRYCompositeAlgorithmFactory::attachImpl(TXVKRYAlgorithmFactory* provider) {
    std::unique_ptr<TXVKRYAlgorithmFactory> owned(provider);
    if (!owned) throw TXVKRYException(kSource, __LINE__, TXVError::BadArgument, "null provider");
    providers_.push_back(std::move(owned));
}

TXVKRYAlgorithmFactory* TXVKRYCompositeAlgorithmFactory::duplicate() const {
    auto copy = std::make_unique<TXVKRYCompositeAlgorithmFactory>();
    // Copies each provider in order. If one cannot be copied, the partial composite is freed;
    // otherwise the caller owns the result.
    for (const auto& provider : providers_) copy->attachImpl(provider->duplicate());
    return copy.release();
}
