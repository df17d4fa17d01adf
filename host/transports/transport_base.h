// The base of every transport this host owns: a CHostTransport that can be
// deleted through its base and names its connection. The virtual destructor
// lives here, after the six slots the library calls, so their order is kept.
#pragma once

#include <string>

#include "prnif/prnif.h"

namespace prnif {

class CTransportBase : public CHostTransport {
public:
    CTransportBase() = default;
    CTransportBase(const CTransportBase&) = delete;
    CTransportBase& operator=(const CTransportBase&) = delete;
    virtual ~CTransportBase() = default;
    // The connection in the words of its address, e.g. "tcp:127.0.0.1:9100".
    virtual std::string Describe() const = 0;
    // Why the reply of the last exchange was refused (bytes that are not one
    // well-formed reply of the command's form); empty when it was not.
    virtual std::string ReplyFault() const { return {}; }
};

} // namespace prnif
