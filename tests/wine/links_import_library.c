/* A C host that links against prnif's import library instead of loading the DLL
 * by name. It references every export, so it starts only when the DLL provides
 * all nineteen under the names the import library maps the caller's symbols to
 * (on 32-bit Windows, the __stdcall names Name@N onto the plain exports). */
#include <stdio.h>
#include <string.h>

#include "prnif/prnif.h"

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

static void PRNIF_CALL IgnoreProgress(int32_t percent, void* userData) {
    (void)percent;
    (void)userData;
}

int main(void) {
    uint8_t bytes[32] = {0};
    uint32_t length = 0;
    uint16_t selection = 1;
    CommunicationIFSettings settings;
    BluetoothSecuritySettings security;
    memset(&settings, 0, sizeof settings);
    memset(&security, 0, sizeof security);

    /* Without a transport the engine still builds commands, but every exchange fails. */
    PrnifHandle handle = Initialize(NULL);
    Expect(handle != NULL, "Initialize returns a handle");
    Expect(RegisterCallback(handle, IgnoreProgress, &length) == PRNIF_OK, "RegisterCallback");
    Expect(GetRealtimeModeChangeCommand(handle, 18, bytes, sizeof bytes, &length) == PRNIF_OK && length > 0,
           "GetRealtimeModeChangeCommand builds the command");
    Expect(StartSettingMode(handle) == PRNIF_ERR_MISSING_INPUT, "StartSettingMode without a transport");
    Expect(UnregisterCallback(handle) == PRNIF_OK, "UnregisterCallback");
    Finalize(&handle);
    Expect(handle == NULL, "Finalize clears the handle");

    /* Every other export, each with a null handle. */
    Expect(GetCommunicationInterfaceSetting(NULL, &settings, 0) == PRNIF_ERR_MISSING_INPUT, "GetCommunicationIF");
    Expect(SetInterfaceSelectionSetting(NULL, 1) == PRNIF_ERR_MISSING_INPUT, "SetInterfaceSelectionSetting");
    Expect(SetIFUSBClassSetting(NULL, 1, &selection) == PRNIF_ERR_MISSING_INPUT, "SetIFUSBClassSetting");
    Expect(SetIFSirialBaudrateSetting(NULL, 9600, &selection) == PRNIF_ERR_MISSING_INPUT, "SetIFSirialBaudrate");
    Expect(SetIFSerialSettings(NULL, &settings) == PRNIF_ERR_MISSING_INPUT, "SetIFSerialSettings");
    Expect(SetIFBTSettings(NULL, &settings) == PRNIF_ERR_MISSING_INPUT, "SetIFBTSettings");
    Expect(ExitSettingMode(NULL) == PRNIF_ERR_MISSING_INPUT, "ExitSettingMode");
    Expect(RealtimeModeChange(NULL, 18) == PRNIF_ERR_MISSING_INPUT, "RealtimeModeChange");
    Expect(GetBluetoothSecurtySettings(NULL, &security) == PRNIF_ERR_MISSING_INPUT, "GetBluetoothSecurty");
    Expect(SetBluetoothSecurtySettings(NULL, &security) == PRNIF_ERR_MISSING_INPUT, "SetBluetoothSecurty");
    Expect(GetCommand(NULL, 1, 1, bytes, 1, bytes, sizeof bytes, &length) == PRNIF_ERR_MISSING_INPUT, "GetCommand");
    Expect(GetBluetoothIFSetting(NULL, '1', bytes, sizeof bytes, &length) == PRNIF_ERR_MISSING_INPUT,
           "GetBluetoothIFSetting");
    Expect(SetBluetoothIFSetting(NULL, '1', bytes, 1) == PRNIF_ERR_MISSING_INPUT, "SetBluetoothIFSetting");

    if (failures == 0) {
        printf("all nineteen exports resolved through the import library\n");
    }
    return failures == 0 ? 0 : 1;
}
