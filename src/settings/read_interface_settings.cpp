// The walk over selectMask: one read per selected item, in increasing bit order.
#include "settings/read_interface_settings.h"

#include <bit>

#include "settings/read_bluetooth_item_a.h"
#include "settings/read_interface_information.h"
#include "settings/read_interface_selection.h"
#include "settings/read_single_items.h"

namespace {

using ItemReader = int32_t (*)(CComuIFSetEngine&, CommunicationIFSettings&, int32_t infoVariant);

struct SelectedItem {
    uint32_t bit;
    ItemReader read;
};

uint8_t* Bytes(char* text) {
    return reinterpret_cast<uint8_t*>(text);
}

int32_t ReadSelectionItem(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadInterfaceSelection(e, &s.customValue10);
}
int32_t ReadUsbClassItem(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadUsbClass(e, &s.usbClass);
}
int32_t ReadInformationItem(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t infoVariant) {
    return ReadInterfaceInformation(e, &s.interfaceInfo1, &s.interfaceInfo2, infoVariant);
}
int32_t ReadItemI(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadBluetoothItem(e, 357, &s.btItemI, 1);
}
int32_t ReadBaudRateItem(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadBaudRate(e, &s.baudRate);
}
int32_t ReadSerial2(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadSerialItem(e, 94, &s.serialItem2);
}
int32_t ReadSerial3(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadSerialItem(e, 95, &s.serialItem3);
}
int32_t ReadSerial4(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadSerialItem(e, 96, &s.serialItem4);
}
int32_t ReadItem0(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadBluetoothItem(e, 350, Bytes(s.btItem0), PRNIF_BT_TEXT_SIZE);
}
int32_t ReadItem1(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadBluetoothItem(e, 351, Bytes(s.btItem1), PRNIF_BT_TEXT_SIZE);
}
int32_t ReadItemA(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadBluetoothItemA(e, s.btItemA);
}
int32_t ReadItemB(CComuIFSetEngine& e, CommunicationIFSettings& s, int32_t) {
    return ReadBluetoothItem(e, 355, Bytes(s.btItemB), PRNIF_BT_TEXT_SIZE);
}

// The twelve bits that name an item, in the order they are read.
constexpr SelectedItem kItems[] = {
    {PRNIF_SEL_CUSTOM_VALUE_10, ReadSelectionItem},
    {PRNIF_SEL_USB_CLASS, ReadUsbClassItem},
    {PRNIF_SEL_INTERFACE_INFO, ReadInformationItem},
    {PRNIF_SEL_BT_ITEM_I, ReadItemI},
    {PRNIF_SEL_BAUD_RATE, ReadBaudRateItem},
    {PRNIF_SEL_SERIAL_ITEM_2, ReadSerial2},
    {PRNIF_SEL_SERIAL_ITEM_3, ReadSerial3},
    {PRNIF_SEL_SERIAL_ITEM_4, ReadSerial4},
    {PRNIF_SEL_BT_ITEM_0, ReadItem0},
    {PRNIF_SEL_BT_ITEM_1, ReadItem1},
    {PRNIF_SEL_BT_ITEM_A, ReadItemA},
    {PRNIF_SEL_BT_ITEM_B, ReadItemB},
};

} // namespace

int32_t ReadInterfaceSettings(CComuIFSetEngine& engine, CommunicationIFSettings* settings, int32_t infoVariant) {
    if (settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const uint32_t mask = settings->selectMask;
    if (mask == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    if (engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    engine.ReportProgress(0);

    // The share is taken over every set bit, those that name no item included, so
    // such bits keep the running total from reaching 100 before the end.
    const int32_t share = 100 / std::popcount(mask);
    int32_t progress = 0;
    int32_t result = PRNIF_OK;
    for (const SelectedItem& item : kItems) {
        if ((mask & item.bit) == 0) {
            continue;
        }
        const int32_t itemResult = item.read(engine, *settings, infoVariant);
        if (itemResult != PRNIF_OK) {
            result = itemResult;
        }
        progress += share;
        engine.ReportProgress(progress);
    }
    engine.ReportProgress(100);
    return result;
}
