// prnif: the public boundary of the receipt-printer interface-settings library.
// A host includes this header, implements CHostTransport over its own connection,
// and calls the nineteen exports below (directly, or by name through dlsym/GetProcAddress).
#ifndef PRNIF_PRNIF_H
#define PRNIF_PRNIF_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Export and calling-convention macros.
// On Windows the exports and the progress callback use the standard calling
// convention of system exports (__stdcall); elsewhere the default one.
// ---------------------------------------------------------------------------
#if defined(_WIN32)
#define PRNIF_CALL __stdcall
#if defined(PRNIF_BUILDING_LIBRARY)
#define PRNIF_API __declspec(dllexport)
#else
#define PRNIF_API
#endif
#else
#define PRNIF_CALL
#if defined(PRNIF_BUILDING_LIBRARY)
#define PRNIF_API __attribute__((visibility("default")))
#else
#define PRNIF_API
#endif
#endif

#ifdef __cplusplus
#define PRNIF_ENUM_BASE(type) : type
#else
#define PRNIF_ENUM_BASE(type)
#endif

// ---------------------------------------------------------------------------
// Result codes returned by every export except Initialize and Finalize.
// One list gives the enumerators, their names and the readable messages of
// prnif_messages.h: X(name, value, message) per code.
// ---------------------------------------------------------------------------
#define PRNIF_RESULT_LIST(X)                                                                                           \
    X(PRNIF_OK, 1, "success")                                                                                          \
    X(PRNIF_ERR_BUILDER_5, -7, "internal command builder failure (status 5)")                                          \
    X(PRNIF_ERR_BUFFER_TOO_SMALL, -22, "a command did not fit its buffer")                                             \
    X(PRNIF_ERR_BUILDER_7, -24, "internal command builder failure (status 7)")                                         \
    X(PRNIF_ERR_NO_MEMORY, -45, "out of memory")                                                                       \
    X(PRNIF_ERR_UNEXPECTED_REPLY, -50, "the printer did not answer as expected")                                       \
    X(PRNIF_ERR_CONNECTION, -60, "the connection to the printer failed")                                               \
    X(PRNIF_ERR_NO_REPLY, -64, "no reply from the printer")                                                            \
    X(PRNIF_ERR_BUSY, -71, "the connection stayed busy")                                                               \
    X(PRNIF_ERR_BAD_BUFFER, -5000, "missing or empty buffer or data, or a value the command cannot carry")             \
    X(PRNIF_ERR_OUTPUT_TOO_SMALL, -5001, "the result does not fit the buffer")                                         \
    X(PRNIF_ERR_MALFORMED_REPLY, -9991, "the printer's reply is malformed")                                            \
    X(PRNIF_ERR_TOO_MANY_ITEMS, -9992, "too many items for one command")                                               \
    X(PRNIF_ERR_NOT_SUPPORTED, -9995, "the command is not supported")                                                  \
    X(PRNIF_ERR_BAD_REQUEST, -9997, "the request cannot be formed (a value or selection is not valid)")                \
    X(PRNIF_ERR_MISSING_INPUT, -9998, "a required input is missing")                                                   \
    X(PRNIF_ERR_UNKNOWN, -9999, "unexpected failure")

#define PRNIF_RESULT_ENUMERATOR(name, value, message) name = value,
enum PrnifResult PRNIF_ENUM_BASE(int32_t){PRNIF_RESULT_LIST(PRNIF_RESULT_ENUMERATOR)};
#undef PRNIF_RESULT_ENUMERATOR

// ---------------------------------------------------------------------------
// Transport statuses: what the host's Read, Write and GetStatus return.
// ---------------------------------------------------------------------------
// Macros rather than an enum: the values from 0x80000000 up do not fit a C enum.
#define PRNIF_TS_OK 0x00000000u
#define PRNIF_TS_FAILURE 0x80000000u
#define PRNIF_TS_CONNECTION_1 0x80000001u
#define PRNIF_TS_CONNECTION_2 0x80000002u
#define PRNIF_TS_NO_DATA 0x80000003u /* Read: nothing (more) has arrived yet */
#define PRNIF_TS_NO_MEMORY 0x80000004u
#define PRNIF_TS_DEVICE_5 0x80000005u
#define PRNIF_TS_DEVICE_6 0x80000006u
#define PRNIF_TS_WRITE_BUSY 0x80000007u /* Write: retried after 500 ms */
#define PRNIF_TS_DEVICE_8 0x80000008u
#define PRNIF_TS_DEVICE_9 0x80000009u
#define PRNIF_TS_DEVICE_A 0x8000000Au
#define PRNIF_TS_WRITE_BUSY_B 0x8000000Bu /* Write: retried after 500 ms */
#define PRNIF_TS_BAD_BUFFER 0x8000000Cu
#define PRNIF_TS_MORE_DATA 0x8000000Du /* Read: more is coming, poll again */

#ifdef __cplusplus

// ---------------------------------------------------------------------------
// The host's transport object. The library calls only Read, Write, GetStatus
// and Purge, always on the thread that called the export and only during it.
//
// Binary layout: the library calls through the first six vtable slots in the
// order below, so a host compiled by another compiler can supply the object.
// On Windows, MSVC, clang-cl and MinGW lay this class out alike: the object's
// first word points to a table of the six functions in declaration order,
// each called with the object as hidden first argument (__thiscall on 32-bit
// Windows, the x64 convention on 64-bit). That holds only while the class has
// no virtual destructor (MSVC gives it one slot, GCC two, so every later call
// would shift), no overloaded virtual functions (MSVC groups overloads out of
// declaration order), no data members and no multiple or virtual inheritance:
// keep it so. The destructor is protected and non-virtual: the library never
// deletes a transport.
// ---------------------------------------------------------------------------
class CHostTransport {
public:
    // Slot 1: never called by the library; free for the host's own use.
    virtual void Reserved1() {}
    // Slot 2: store at most `capacity` (always 128) bytes from buffer[0] on and
    // their number in *count (zeroed by the library before every call).
    // `timeout` is always -1. Status 0 ends the reply; 0x80000003 and
    // 0x8000000D ask for another poll.
    virtual uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) = 0;
    // Slot 3: send a prefix of `data` and store its length in *count, also when
    // the status reports a failure. 0x80000007 and 0x8000000B are retried.
    virtual uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) = 0;
    // Slot 4: 0 when the connection can take a write.
    virtual uint32_t GetStatus() = 0;
    // Slot 5: never called by the library; free for the host's own use.
    virtual void Reserved5() {}
    // Slot 6: drop whatever earlier exchanges left pending. The result is ignored.
    virtual uint32_t Purge() = 0;

protected:
    CHostTransport() = default;
    CHostTransport(const CHostTransport&) = default;
    CHostTransport& operator=(const CHostTransport&) = default;
    ~CHostTransport() = default;
};

extern "C" {
#else
typedef struct CHostTransport CHostTransport;
#endif

// Progress callback: percent 0..100, never decreasing within one call.
typedef void(PRNIF_CALL* ProgressCallback)(int32_t percent, void* userData);

// Opaque handle to the engine created by Initialize.
typedef void* PrnifHandle;

// ---------------------------------------------------------------------------
// Records. Every offset is interface; multi-byte fields are little-endian.
// ---------------------------------------------------------------------------

// selectMask bits of CommunicationIFSettings.
#define PRNIF_SEL_CUSTOM_VALUE_10 0x00000001u
#define PRNIF_SEL_USB_CLASS 0x00000100u
#define PRNIF_SEL_INTERFACE_INFO 0x00010000u
#define PRNIF_SEL_BT_ITEM_I 0x00100000u
#define PRNIF_SEL_BAUD_RATE 0x01000000u
#define PRNIF_SEL_SERIAL_ITEM_2 0x02000000u
#define PRNIF_SEL_SERIAL_ITEM_3 0x04000000u
#define PRNIF_SEL_SERIAL_ITEM_4 0x08000000u
#define PRNIF_SEL_BT_ITEM_0 0x10000000u
#define PRNIF_SEL_BT_ITEM_1 0x20000000u
#define PRNIF_SEL_BT_ITEM_A 0x40000000u
#define PRNIF_SEL_BT_ITEM_B 0x80000000u
#define PRNIF_SEL_ALL 0xFF110101u // the twelve bits above

#define PRNIF_BT_TEXT_SIZE 80

typedef struct CommunicationIFSettings {
    uint16_t interfaceInfo1;          // 0
    uint16_t interfaceInfo2;          // 2
    uint8_t usbClass;                 // 4
    uint8_t reserved1[3];             // 5..7, never touched
    int32_t baudRate;                 // 8
    uint8_t serialItem2;              // 12
    uint8_t serialItem3;              // 13
    uint8_t serialItem4;              // 14
    char btItem0[PRNIF_BT_TEXT_SIZE]; // 15
    char btItem1[PRNIF_BT_TEXT_SIZE]; // 95
    char btItemA[PRNIF_BT_TEXT_SIZE]; // 175
    char btItemB[PRNIF_BT_TEXT_SIZE]; // 255
    uint8_t btItemI;                  // 335
    uint16_t customValue10;           // 336, the interface selection
    uint8_t reserved2[2];             // 338..339, never touched
    uint32_t selectMask;              // 340, read only
} CommunicationIFSettings;

// The library touches offsets 0..22 only; a longer host structure is allowed.
typedef struct BluetoothSecuritySettings {
    char btItemQ[16]; // 0, no guaranteed NUL
    uint8_t btItemR;  // 16
    uint8_t btItemS;  // 17
    uint8_t btItemT;  // 18
    uint8_t btItemU;  // 19
    uint8_t btItemV;  // 20
    uint8_t btItemW;  // 21
    uint8_t btItemX;  // 22
} BluetoothSecuritySettings;

// ---------------------------------------------------------------------------
// The nineteen exports. Parameters documented as 8-bit or 16-bit occupy a full
// argument position; only their low 8 or 16 bits are used. docs/exports.md says
// for each what it sends, whether it purges, who enters user setting mode, its
// progress points and its results.
// ---------------------------------------------------------------------------
// Creates the engine on the host's transport; null on failure. See docs/exports.md for every export.
PRNIF_API PrnifHandle PRNIF_CALL Initialize(CHostTransport* transport);
// Destroys the engine and sets *handle to null (docs/exports.md).
PRNIF_API void PRNIF_CALL Finalize(PrnifHandle* handle);
// Progress callback and user data, both required (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL RegisterCallback(PrnifHandle handle, ProgressCallback callback, void* userData);
// Removes the progress callback (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL UnregisterCallback(PrnifHandle handle);

// Reads the items selected in selectMask; no setting mode needed (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL GetCommunicationInterfaceSetting(PrnifHandle handle, CommunicationIFSettings* settings,
                                                              int32_t infoVariant);
// Enters user setting mode, writes setting 10, leaves (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetInterfaceSelectionSetting(PrnifHandle handle, uint32_t selection /* low 16 bits */);
// Writes [the selection and] the USB class; the host brackets it with StartSettingMode/ExitSettingMode
// (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetIFUSBClassSetting(PrnifHandle handle, uint32_t usbClass /* low 8 bits */,
                                                  const uint16_t* selection);
// Enters user setting mode, writes [selection and] baud rate, leaves (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetIFSirialBaudrateSetting(PrnifHandle handle, int32_t baudRate,
                                                        const uint16_t* selection);
// Writes the selected serial items; the host brackets it with StartSettingMode/ExitSettingMode (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetIFSerialSettings(PrnifHandle handle, const CommunicationIFSettings* settings);
// Writes the selected Bluetooth texts [and the selection]; the host brackets it with StartSettingMode/ExitSettingMode
// (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetIFBTSettings(PrnifHandle handle, const CommunicationIFSettings* settings);
// Purges, enters user setting mode and checks the acknowledgement (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL StartSettingMode(PrnifHandle handle);
// Leaves user setting mode; nothing is read (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL ExitSettingMode(PrnifHandle handle);
// Sends the real-time mode change for mode 0 or 18 and checks the answer (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL RealtimeModeChange(PrnifHandle handle, uint32_t mode /* low 8 bits */);
// Reads Bluetooth items 'Q' to 'X' into the record (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL GetBluetoothSecurtySettings(PrnifHandle handle, BluetoothSecuritySettings* settings);
// Writes Bluetooth items 'R' to 'X'; the host brackets it with StartSettingMode/ExitSettingMode (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetBluetoothSecurtySettings(PrnifHandle handle, const BluetoothSecuritySettings* settings);
// Copies the bytes of a user-setting command to the buffer; sends nothing (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL GetCommand(PrnifHandle handle, uint32_t functionCode /* low 8 bits */,
                                        uint32_t item /* low 8 bits */, const uint8_t* payload, uint32_t payloadLength,
                                        uint8_t* buffer, uint32_t capacity, uint32_t* length);
// Copies the mode-change command to the buffer; sends nothing (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL GetRealtimeModeChangeCommand(PrnifHandle handle, uint32_t mode /* low 8 bits */,
                                                          uint8_t* buffer, uint32_t capacity, uint32_t* length);
// Reads one Bluetooth item's raw text, without purge (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL GetBluetoothIFSetting(PrnifHandle handle, uint32_t item /* low 8 bits */, uint8_t* buffer,
                                                   uint32_t capacity, uint32_t* length);
// Writes one Bluetooth item from raw bytes; the host brackets it with StartSettingMode/ExitSettingMode
// (docs/exports.md).
PRNIF_API int32_t PRNIF_CALL SetBluetoothIFSetting(PrnifHandle handle, uint32_t item /* low 8 bits */,
                                                   const uint8_t* data, uint32_t length);

#ifdef __cplusplus
} // extern "C"

// Every offset and size above crosses the library boundary.
static_assert(PRNIF_SEL_ALL ==
                  (PRNIF_SEL_CUSTOM_VALUE_10 | PRNIF_SEL_USB_CLASS | PRNIF_SEL_INTERFACE_INFO | PRNIF_SEL_BT_ITEM_I |
                   PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_2 | PRNIF_SEL_SERIAL_ITEM_3 | PRNIF_SEL_SERIAL_ITEM_4 |
                   PRNIF_SEL_BT_ITEM_0 | PRNIF_SEL_BT_ITEM_1 | PRNIF_SEL_BT_ITEM_A | PRNIF_SEL_BT_ITEM_B),
              "PRNIF_SEL_ALL is the union of the item bits");
static_assert(sizeof(CommunicationIFSettings) == 344, "CommunicationIFSettings is 344 bytes");
static_assert(offsetof(CommunicationIFSettings, interfaceInfo1) == 0, "");
static_assert(offsetof(CommunicationIFSettings, interfaceInfo2) == 2, "");
static_assert(offsetof(CommunicationIFSettings, usbClass) == 4, "");
static_assert(offsetof(CommunicationIFSettings, reserved1) == 5, "");
static_assert(offsetof(CommunicationIFSettings, baudRate) == 8, "");
static_assert(offsetof(CommunicationIFSettings, serialItem2) == 12, "");
static_assert(offsetof(CommunicationIFSettings, serialItem3) == 13, "");
static_assert(offsetof(CommunicationIFSettings, serialItem4) == 14, "");
static_assert(offsetof(CommunicationIFSettings, btItem0) == 15, "");
static_assert(offsetof(CommunicationIFSettings, btItem1) == 95, "");
static_assert(offsetof(CommunicationIFSettings, btItemA) == 175, "");
static_assert(offsetof(CommunicationIFSettings, btItemB) == 255, "");
static_assert(offsetof(CommunicationIFSettings, btItemI) == 335, "");
static_assert(offsetof(CommunicationIFSettings, customValue10) == 336, "");
static_assert(offsetof(CommunicationIFSettings, reserved2) == 338, "");
static_assert(offsetof(CommunicationIFSettings, selectMask) == 340, "");
static_assert(sizeof(BluetoothSecuritySettings) == 23, "BluetoothSecuritySettings is 23 bytes");
static_assert(offsetof(BluetoothSecuritySettings, btItemQ) == 0, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemR) == 16, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemS) == 17, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemT) == 18, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemU) == 19, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemV) == 20, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemW) == 21, "");
static_assert(offsetof(BluetoothSecuritySettings, btItemX) == 22, "");
#endif

#endif // PRNIF_PRNIF_H
