// The interface-information read: one exchange on a temporary engine.
#include "settings/read_interface_information.h"

#include "engine/dip_sw_engine.h"

int32_t ReadInterfaceInformation(CBaseEngine& owner, uint16_t* first, uint16_t* second, int32_t infoVariant) {
    if (first == nullptr || second == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    CDipSWEngine temporary(owner);
    return temporary.QueryInterfaceInformation(first, second, infoVariant);
}
