#include "attributetemplate.h"
#include "frame.h"
#include "pkcs11names.h"

using namespace p11call;

namespace {

constexpr CK_ULONG kBatch = 10;

std::vector<CK_ATTRIBUTE> attributesOf(const AttributeTemplate& attributes) {
    std::vector<CK_ATTRIBUTE> array;
    attributes.toCKAttributes(array);
    return array;
}

auto mechanismText(CK_MECHANISM_TYPE type) {
    return [type](std::ostream& out) { out << P11Util::mechanismName(type); };
}

// " label = " and the handle, once the module has written it.
template <typename Call>
auto handleWritten(const Call& call, const char* label, const CK_OBJECT_HANDLE* handle) {
    return [&call, label, handle](std::ostream& out) {
        if (call.rv() == CKR_OK) out << label << *handle;
    };
}

}  // namespace

int PKCS11Client::findObjects(CK_SESSION_HANDLE* session, const AttributeTemplate& search,
                              std::vector<CK_OBJECT_HANDLE>& handles) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::findObjects");
    CallGuard guard(callMutex, serializeCalls.load());
    try {
        findObjectsInit(session, search);
    } catch (const TXVPKCS11Exception& e) {
        // An earlier search whose C_FindObjectsFinal failed is still open in the module, and would
        // make it refuse every later search on this session: end it, and start once more.
        constexpr CK_RV kActive[] = {CKR_OPERATION_ACTIVE};
        if (!p11rv::isOneOf(e, kActive) || handleOf(session) == 0) throw;
        // Where no search was open, another operation is, and the refusal is the one to report.
        try {
            findObjectsFinal(session);
        } catch (const TXVPKCS11Exception&) {
            throw e;
        }
        findObjectsInit(session, search);
    }
    try {
        findObjects(session, handles);
    } catch (...) {
        // A search left open makes the module refuse every later search on this session.
        if (handleOf(session) != 0) {
            try {
                findObjectsFinal(session);
            } catch (...) {
                // The batch's failure is the one the caller needs to see.
            }
        }
        throw;
    }
    findObjectsFinal(session);
    return CKR_OK;
}

int PKCS11Client::findObjectsInit(CK_SESSION_HANDLE* session, const AttributeTemplate& search) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::findObjectsInit");
    ModuleCall call(*this, fn::FindObjectsInit, session, kUnguardedRoad);
    std::vector<CK_ATTRIBUTE> attributes = attributesOf(search);
    call.line("C_FindObjectsInit(", call.handle(), ", attrs, ", countOf(attributes), ")");
    call.dump(AttributeDump{attributes});
    return call.run(call.handle(), arrayOf(attributes), countOf(attributes)).accept();
}

int PKCS11Client::findObjects(CK_SESSION_HANDLE* session, std::vector<CK_OBJECT_HANDLE>& handles) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::findObjects");
    ModuleCall call(*this, fn::FindObjects, session, kUnguardedRoad);
    CK_OBJECT_HANDLE batch[kBatch];
    CK_ULONG count = 0;
    CK_ULONG found = 0;
    for (;;) {
        call.line("C_FindObjects(", call.handle(), ", objectHandles, ", kBatch, ", &count)");
        call.call(call.handle(), batch, kBatch, &count);
        call.returnLine([&](std::ostream& out) {
            if (call.rv() == CKR_OK) out << " count=" << count;
        });
        if (call.rv() != CKR_OK) call.fail();
        call.checkLength(count, kBatch);
        // A module whose batches never end would grow the list without end.
        found += count;
        call.checkAnnounced<CK_OBJECT_HANDLE>(found);
        if (count == 0) break;
        handles.insert(handles.end(), batch, batch + count);
        call.line("C_FindObjects found: ", [&](std::ostream& out) {
            for (CK_ULONG i = 0; i < count; ++i) out << (i != 0 ? ", " : "") << batch[i];
        });
        if (count != kBatch) break;
    }
    return CKR_OK;
}

int PKCS11Client::findObjectsFinal(CK_SESSION_HANDLE* session) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::findObjectsFinal");
    ModuleCall call(*this, fn::FindObjectsFinal, session, kUnguardedRoad);
    call.line("C_FindObjectsFinal(", call.handle(), ")");
    return call.run(call.handle()).accept();
}

int PKCS11Client::getAttributeValue(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                                    AttributeTemplate& request, AttributeTemplate& result) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getAttributeValue");
    // The presence checks and one hold of the call mutex over both passes.
    ModuleCall call(*this, fn::GetAttributeValue, session);
    return getAttribute(session, object, request, result);
}

int PKCS11Client::getAttribute(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                               AttributeTemplate& request, AttributeTemplate& result) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getAttribute");
    if (request.empty()) return CKR_OK;
    ModuleCall call(*this, fn::GetAttributeValue, session, kInnerRoad);
    std::vector<CK_ATTRIBUTE> attributes;
    request.toCKAttributes(attributes);
    // The request's own buffers, which alone say what the module was asked: a value, or its length.
    const std::vector<CK_ATTRIBUTE> asked = attributes;

    call.line("C_GetAttributeValue(", call.handle(), ", ", object, " ...)");
    call.dump("Before\n", AttributeDump{attributes, true});
    call.call(call.handle(), object, arrayOf(attributes), countOf(attributes));
    call.returnLine();
    // The dump reads no further than our buffer, and nothing through a pointer the module replaced.
    call.dump("After\n", [&](std::ostream& out) {
        std::vector<CK_ULONG> readable;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            readable.push_back(attributes[i].pValue == asked[i].pValue ? asked[i].ulValueLen : 0);
        }
        AttributeDump{attributes, false, &readable}(out);
    });
    const CK_RV rv = call.rv();
    call.accept(CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID);

    // The whole answer is judged before any of it reaches the result. A value asked for is answered
    // within its buffer; only a length asked for may call for a second pass, and the second pass asks
    // for values alone, so there is never a third.
    AttributeTemplate retry;
    // The second pass's buffers together; each length is checked alone first, so the sum cannot wrap.
    CK_ULONG announced = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const CK_ULONG length = attributes[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION) continue;
        if (asked[i].pValue != nullptr) {
            // A module that moves or clears the pointer may not have written our buffer.
            if (attributes[i].pValue != asked[i].pValue) call.lie();
            call.checkLength(length, asked[i].ulValueLen);
        } else if (length != 0) {
            call.checkAnnounced(length);
            announced += length;
            call.checkAnnounced(announced);
            const std::vector<unsigned char> zeros(length);
            retry.setBytes(asked[i].type, zeros.data(), length);
        }
    }

    // The first pass's values wait for the second, so that a read that fails leaves the result as
    // it was.
    AttributeTemplate held;
    AttributeTemplate& found = retry.empty() ? result : held;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const CK_ULONG length = attributes[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION || (asked[i].pValue == nullptr && length != 0)) continue;
        found.setBytes(asked[i].type, static_cast<const unsigned char*>(asked[i].pValue), length);
    }
    int last = static_cast<int>(rv);
    if (!retry.empty()) {
        last = getAttribute(session, object, retry, held);
        for (const auto& [type, value] : held) result.setBytes(type, value);
    }
    call.dump("Output\n", [&result](std::ostream& out) {
        const std::vector<CK_ATTRIBUTE> shown = attributesOf(result);
        AttributeDump{shown}(out);
    });
    return last;
}

int PKCS11Client::createObject(CK_SESSION_HANDLE* session, const AttributeTemplate& attributes,
                               CK_OBJECT_HANDLE* object) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::createObject");
    ModuleCall call(*this, fn::CreateObject, session);
    *object = 0;
    if (attributes.empty()) return CKR_OK;
    std::vector<CK_ATTRIBUTE> array = attributesOf(attributes);
    call.line("C_CreateObject(", call.handle(), ", attrs, &hObject)");
    call.dump(AttributeDump{array});
    call.call(call.handle(), arrayOf(array), countOf(array), object);
    call.returnLine(handleWritten(call, " hObject = ", object));
    return call.accept();
}

int PKCS11Client::copyObject(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object, CK_OBJECT_HANDLE* newObject,
                             const AttributeTemplate& attributes) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::copyObject");
    ModuleCall call(*this, fn::CopyObject, session);
    std::vector<CK_ATTRIBUTE> array = attributesOf(attributes);
    call.line("C_CopyObject(", call.handle(), ", attrs, &hObject)");
    call.dump(AttributeDump{array});
    call.call(call.handle(), object, arrayOf(array), countOf(array), newObject);
    call.returnLine(handleWritten(call, " hObject = ", newObject));
    return call.accept();
}

int PKCS11Client::destroyObject(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::destroyObject");
    ModuleCall call(*this, fn::DestroyObject, session);
    call.line("C_DestroyObject(", call.handle(), ", ", object, ")");
    return call.run(call.handle(), object).accept();
}

int PKCS11Client::setAttributeValue(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                                    const AttributeTemplate& attributes) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::setAttributeValue");
    ModuleCall call(*this, fn::SetAttributeValue, session);
    if (attributes.empty()) return CKR_OK;
    std::vector<CK_ATTRIBUTE> array = attributesOf(attributes);
    call.line("C_SetAttributeValue(", call.handle(), ", ", object, ")");
    call.dump(AttributeDump{array});
    return call.run(call.handle(), object, arrayOf(array), countOf(array)).accept();
}

int PKCS11Client::generateKey(CK_SESSION_HANDLE* session, CK_MECHANISM_TYPE mechanism,
                              const AttributeTemplate& attributes, CK_OBJECT_HANDLE* key) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::generateKey");
    ModuleCall call(*this, fn::GenerateKey, session);
    std::vector<CK_ATTRIBUTE> array = attributesOf(attributes);
    CK_MECHANISM parameterless{mechanism, nullptr, 0};
    call.line("C_GenerateKey(", call.handle(), ", ", mechanismText(mechanism), ", attrs, ", countOf(array),
              ", &hkey)");
    call.dump(AttributeDump{array});
    call.call(call.handle(), &parameterless, arrayOf(array), countOf(array), key);
    call.returnLine(handleWritten(call, " hKey = ", key));
    return call.accept();
}

int PKCS11Client::generateKeyPair(CK_SESSION_HANDLE* session, CK_MECHANISM_TYPE mechanism,
                                  const AttributeTemplate& publicTemplate,
                                  const AttributeTemplate& privateTemplate, CK_OBJECT_HANDLE* publicKey,
                                  CK_OBJECT_HANDLE* privateKey) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::generateKeyPair");
    ModuleCall call(*this, fn::GenerateKeyPair, session);
    std::vector<CK_ATTRIBUTE> publicArray = attributesOf(publicTemplate);
    std::vector<CK_ATTRIBUTE> privateArray = attributesOf(privateTemplate);
    CK_MECHANISM parameterless{mechanism, nullptr, 0};
    call.line("C_GenerateKeyPair(", call.handle(), ", ", mechanismText(mechanism), ", ", "publicKeyAttrs, ",
              countOf(publicArray), ", ", "privateKeyAttrs, ", countOf(privateArray), ", ",
              "&hPublicKey, &hPrivateKey)");
    call.dump("publicKeyAttrs\n", AttributeDump{publicArray}, "\nprivateKeyAttrs\n",
              AttributeDump{privateArray});
    call.call(call.handle(), &parameterless, arrayOf(publicArray), countOf(publicArray),
              arrayOf(privateArray), countOf(privateArray), publicKey, privateKey);
    call.returnLine(handleWritten(call, " hPublicKey = ", publicKey),
                    handleWritten(call, " hPrivateKey = ", privateKey));
    return call.accept();
}
