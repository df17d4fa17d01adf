// Every export on its main path against the simulated printer, and a round
// trip for every writable item: enter user setting mode, write, leave, read back.
#include <functional>

#include "e2e_fixture.h"

namespace prnif::e2e {
namespace {

// Each test judges the library from two sides: the result codes and records the host gets, and the
// state, log and write count of the simulated printer. The fixture builds a new printer and handle
// per test, so no setting carries over. For round trips, a RoundTrip row supplies the write, the
// items to read and the check, while one shared test body keeps the order of the mode changes. The
// record builders also feed the test of ignored writes, so the same data is seen both applied and
// dropped. ProgressLog collects the callback's percentages in order.
struct ProgressLog {
    std::vector<int32_t> points;
    // Static because the library takes a plain function pointer; the object comes back through the
    // untyped pointer given at registration. Repeated percentages are kept.
    static void PRNIF_CALL Callback(int32_t percent, void* self) {
        static_cast<ProgressLog*>(self)->points.push_back(percent);
    }
};

TEST_F(E2eTest, LifecycleAndProgressCallback) {
    ProgressLog progress;
    // The library holds the address of this local, so the log has to outlive the registration,
    // which ends at UnregisterCallback below.
    ASSERT_EQ(lib.RegisterCallback(handle, &ProgressLog::Callback, &progress), PRNIF_OK);
    EXPECT_EQ(lib.SetInterfaceSelectionSetting(handle, 5), PRNIF_OK);
    // Compares the order and the repeats too, so both 100s must arrive. No StartSettingMode comes
    // first because this export enters user setting mode itself.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{0, 10, 30, 80, 100, 100}));

    ASSERT_EQ(lib.UnregisterCallback(handle), PRNIF_OK);
    // Emptied first, so that any point found below can only come from the read that follows.
    progress.points.clear();
    CommunicationIFSettings record = Record(PRNIF_SEL_USB_CLASS);
    EXPECT_EQ(Read(record), PRNIF_OK);
    EXPECT_TRUE(progress.points.empty());

    // Finalize takes the handle's address and nulls it; TearDown tests for null and so does not
    // finalize a second time.
    lib.Finalize(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(E2eTest, FullReadOfAllTwelveItemsInBothInformationVariants) {
    for (int32_t variant : {0, 1}) {
        // A new record per variant, so values left from variant 0 cannot satisfy the check of
        // variant 1. The 0xCC fill is also what the reserved bytes are compared with.
        CommunicationIFSettings record = Record(PRNIF_SEL_ALL);
        ASSERT_EQ(Read(record, variant), PRNIF_OK) << "variant " << variant;
        ExpectRecordMatchesPrinter(record, printer.State(), variant != 0);
    }
    EXPECT_FALSE(printer.State().userSettingMode) << "reads never enter user setting mode";
}

TEST_F(E2eTest, StartAndExitSettingMode) {
    EXPECT_EQ(lib.StartSettingMode(handle), PRNIF_OK);
    // Without this check the last one would prove nothing, because a new printer is already
    // outside user setting mode.
    EXPECT_TRUE(printer.State().userSettingMode);
    EXPECT_EQ(lib.ExitSettingMode(handle), PRNIF_OK);
    EXPECT_FALSE(printer.State().userSettingMode);
}

// One row of the round-trip table. The name becomes part of the test's name, so it must be unique
// and made of characters GoogleTest accepts there.
struct RoundTrip {
    const char* name;
    std::function<int32_t(const PrnifLibrary&, PrnifHandle)> write;
    // Selects the items to read back. expectRead should look only at these, since unselected
    // fields keep the 0xCC fill.
    uint32_t readMask;
    std::function<void(const CommunicationIFSettings&)> expectRead;
};

// The longest item 'A' a host can hold: 79 characters, three parts to come back.
const std::string kLongA = "a text of seventy-nine characters, the longest one item A can hold, in 3 parts.";

// Starts from zeros and selects exactly the four items it sets. The same selectMask serves as the
// row's readMask, so an item added here is also read back, but it still needs its own check in
// expectRead.
CommunicationIFSettings SerialRecord() {
    CommunicationIFSettings r{};
    r.selectMask = PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_2 | PRNIF_SEL_SERIAL_ITEM_3 | PRNIF_SEL_SERIAL_ITEM_4;
    r.baudRate = 9600;
    r.serialItem2 = 0x11;
    r.serialItem3 = 0x1F;
    r.serialItem4 = 0xFF;
    return r;
}

// Sets the interface selection along with four Bluetooth items, so one call has to write both
// kinds.
CommunicationIFSettings BluetoothRecord() {
    CommunicationIFSettings r{};
    r.selectMask = PRNIF_SEL_BT_ITEM_I | PRNIF_SEL_BT_ITEM_1 | PRNIF_SEL_BT_ITEM_A | PRNIF_SEL_BT_ITEM_B |
                   PRNIF_SEL_CUSTOM_VALUE_10;
    r.btItemI = '7';
    SetField(r.btItem1, "renamed printer");
    // The 79 characters leave one zero at the end of the 80-byte field. With the printer's usual
    // parts of 32 bytes they come back as 32, 32 and 15.
    SetField(r.btItemA, kLongA);
    // Reading item 'B' turns 0x1F into ',', so this text reads back the same whichever of the two
    // the printer stores.
    SetField(r.btItemB, "p,q");
    r.customValue10 = 0x0404;
    return r;
}

// At namespace scope so that the captureless lambdas below can take its address, which stays valid
// for as long as the tests run.
const uint16_t kSelection7 = 7;
const uint16_t kSelection9 = 9;

class RoundTrips : public E2eTest, public ::testing::WithParamInterface<RoundTrip> {};

// The steps use ASSERT because a read back means nothing once entering, writing or leaving has
// failed. TearDown still finalizes the handle after such a stop.
TEST_P(RoundTrips, WrittenInsideUserSettingModeAndReadBack) {
    const RoundTrip& c = GetParam();
    ASSERT_EQ(lib.StartSettingMode(handle), PRNIF_OK);
    ASSERT_EQ(c.write(lib, handle), PRNIF_OK);
    ASSERT_EQ(lib.ExitSettingMode(handle), PRNIF_OK);
    EXPECT_FALSE(printer.State().userSettingMode);
    CommunicationIFSettings record = Record(c.readMask);
    ASSERT_EQ(Read(record), PRNIF_OK);
    c.expectRead(record);
}

// The InterfaceSelection row shows the cut to 16 bits: 0x10305 is passed and 0x0305 is read back.
// A null last argument in the UsbClass row writes the class alone, while the rows with a selection
// pointer expect both values to change.
INSTANTIATE_TEST_SUITE_P(
    Writes, RoundTrips,
    ::testing::Values(
        RoundTrip{"InterfaceSelection",
                  [](const PrnifLibrary& l, PrnifHandle h) { return l.SetInterfaceSelectionSetting(h, 0x10305); },
                  PRNIF_SEL_CUSTOM_VALUE_10,
                  [](const CommunicationIFSettings& r) { EXPECT_EQ(r.customValue10, 0x0305); }},
        RoundTrip{"UsbClass",
                  [](const PrnifLibrary& l, PrnifHandle h) { return l.SetIFUSBClassSetting(h, 2, nullptr); },
                  PRNIF_SEL_USB_CLASS, [](const CommunicationIFSettings& r) { EXPECT_EQ(r.usbClass, 2); }},
        RoundTrip{"UsbClassWithSelection",
                  [](const PrnifLibrary& l, PrnifHandle h) { return l.SetIFUSBClassSetting(h, 3, &kSelection7); },
                  PRNIF_SEL_USB_CLASS | PRNIF_SEL_CUSTOM_VALUE_10,
                  [](const CommunicationIFSettings& r) {
                      EXPECT_EQ(r.usbClass, 3);
                      EXPECT_EQ(r.customValue10, 7);
                  }},
        RoundTrip{
            "BaudRateWithSelection",
            [](const PrnifLibrary& l, PrnifHandle h) { return l.SetIFSirialBaudrateSetting(h, 115200, &kSelection9); },
            PRNIF_SEL_BAUD_RATE | PRNIF_SEL_CUSTOM_VALUE_10,
            [](const CommunicationIFSettings& r) {
                EXPECT_EQ(r.baudRate, 115200);
                EXPECT_EQ(r.customValue10, 9);
            }},
        RoundTrip{"SerialSettings",
                  [](const PrnifLibrary& l, PrnifHandle h) {
                      const CommunicationIFSettings r = SerialRecord();
                      return l.SetIFSerialSettings(h, &r);
                  },
                  SerialRecord().selectMask,
                  [](const CommunicationIFSettings& r) {
                      EXPECT_EQ(r.baudRate, 9600);
                      EXPECT_EQ(r.serialItem2, 0x11);
                      EXPECT_EQ(r.serialItem3, 0x1F);
                      EXPECT_EQ(r.serialItem4, 0xFF);
                  }},
        RoundTrip{"BluetoothSettings",
                  [](const PrnifLibrary& l, PrnifHandle h) {
                      const CommunicationIFSettings r = BluetoothRecord();
                      return l.SetIFBTSettings(h, &r);
                  },
                  BluetoothRecord().selectMask,
                  [](const CommunicationIFSettings& r) {
                      EXPECT_EQ(r.btItemI, '7');
                      // Compares all 80 bytes: 15 characters, then 65 zeros. Any 0xCC left over
                      // from the record's fill would fail here.
                      EXPECT_EQ(Field(r.btItem1), PaddedField("renamed printer"));
                      // Stops at the first zero, which for this text is the field's last byte.
                      EXPECT_STREQ(r.btItemA, kLongA.c_str());
                      EXPECT_EQ(Field(r.btItemB), PaddedField("p,q"));
                      EXPECT_EQ(r.customValue10, 0x0404);
                  }}),
    [](const auto& info) { return info.param.name; });

// The printer applies setting commands only in user setting mode; the writes
// that leave entering to the host change nothing without StartSettingMode.
TEST_F(E2eTest, WritesOutsideUserSettingModeAreIgnoredByThePrinter) {
    const CommunicationIFSettings serial = SerialRecord();
    const CommunicationIFSettings bluetooth = BluetoothRecord();
    BluetoothSecuritySettings security{};
    // A nonzero fill that would show in the printer's state if the command were applied.
    std::memset(&security, 'z', sizeof security);
    const uint8_t raw[] = {'r', 'a', 'w'};
    // PRNIF_OK here says that the command was sent, not that the printer applied it; a host that
    // forgets StartSettingMode gets no error.
    EXPECT_EQ(lib.SetIFUSBClassSetting(handle, 4, nullptr), PRNIF_OK);
    EXPECT_EQ(lib.SetIFSerialSettings(handle, &serial), PRNIF_OK);
    EXPECT_EQ(lib.SetIFBTSettings(handle, &bluetooth), PRNIF_OK);
    EXPECT_EQ(lib.SetBluetoothSecurtySettings(handle, &security), PRNIF_OK);
    EXPECT_EQ(lib.SetBluetoothIFSetting(handle, '1', raw, sizeof raw), PRNIF_OK);
    EXPECT_EQ(printer.State(), sim::DefaultState());
    // Shows that the commands did arrive and were dropped there; an unchanged state alone would
    // also fit a library that sent nothing.
    EXPECT_TRUE(LogMentions(printer, "not in user setting mode"));
}

TEST_F(E2eTest, BluetoothSecurityWriteAndRead) {
    BluetoothSecuritySettings written;
    // Fills btItemQ as well, so a library that wrote 'Q' would change the printer's text and fail
    // the check below.
    std::memset(&written, 0xEE, sizeof written);
    const uint8_t values[7] = {'a', 'b', 0x01, 0x7F, 0xFE, 'f', 0x00};
    // Lays seven bytes over the record from btItemR on, so the test relies on those one-byte
    // fields lying back to back. The values include 0x00 and 0xFE, which must survive unchanged.
    std::memcpy(&written.btItemR, values, sizeof values);
    ASSERT_EQ(lib.StartSettingMode(handle), PRNIF_OK);
    ASSERT_EQ(lib.SetBluetoothSecurtySettings(handle, &written), PRNIF_OK);
    ASSERT_EQ(lib.ExitSettingMode(handle), PRNIF_OK);
    EXPECT_EQ(sim::ItemText(printer.State(), 'Q'), sim::ItemText(sim::DefaultState(), 'Q')) << "'Q' is never written";

    BluetoothSecuritySettings read;
    std::memset(&read, 0xCC, sizeof read);
    ASSERT_EQ(lib.GetBluetoothSecurtySettings(handle, &read), PRNIF_OK);
    // Built from the field's full size, so it matches only if the 16 characters fill the field
    // with no terminator.
    EXPECT_EQ(std::string(read.btItemQ, sizeof read.btItemQ), "sim-q-0123456789");
    EXPECT_EQ(0, std::memcmp(&read.btItemR, values, sizeof values));
}

TEST_F(E2eTest, RawBluetoothItemWriteAndRead) {
    const std::string value = "raw\x1F"
                              "value";
    ASSERT_EQ(lib.StartSettingMode(handle), PRNIF_OK);
    ASSERT_EQ(lib.SetBluetoothIFSetting(handle, 'K', reinterpret_cast<const uint8_t*>(value.data()),
                                        static_cast<uint32_t>(value.size())),
              PRNIF_OK);
    ASSERT_EQ(lib.ExitSettingMode(handle), PRNIF_OK);

    uint8_t buffer[PRNIF_BT_TEXT_SIZE];
    uint32_t length = 0;
    ASSERT_EQ(lib.GetBluetoothIFSetting(handle, 'K', buffer, sizeof buffer, &length), PRNIF_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), value) << "raw: no ',' for 0x1F";
    // The length leaves out the terminator, which the library stores just behind the value.
    EXPECT_EQ(buffer[length], 0);

    // Item 'A' raw: one part only, which the library acknowledges.
    ASSERT_EQ(lib.GetBluetoothIFSetting(handle, 'A', buffer, sizeof buffer, &length), PRNIF_OK);
    const std::string itemA = sim::ItemText(printer.State(), 'A');
    // Only the first 32 bytes are expected, because one raw call fetches one part; the record read
    // is the one that joins the parts.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), itemA.substr(0, 32));
    EXPECT_TRUE(LogMentions(printer, "<- 0x06: next part"));
}

TEST_F(E2eTest, RealtimeModeChange) {
    EXPECT_EQ(lib.RealtimeModeChange(handle, 18), PRNIF_OK);
    EXPECT_EQ(printer.State().realtimeMode, 18);
    // 0x100 & 0xFF is 0, so this selects mode 0 and undoes the 18 set above.
    EXPECT_EQ(lib.RealtimeModeChange(handle, 0x100), PRNIF_OK) << "only the low 8 bits count";
    EXPECT_EQ(printer.State().realtimeMode, 0);
    // The count is cumulative, so it is taken after the two accepted changes and compared after
    // the refused one.
    const uint32_t writes = printer.WriteCount();
    EXPECT_EQ(lib.RealtimeModeChange(handle, 7), PRNIF_ERR_BAD_BUFFER);
    EXPECT_EQ(printer.WriteCount(), writes) << "a refused mode sends nothing";
}

// The bytes the retrieval exports build are commands the printer understands.
TEST_F(E2eTest, RetrievedCommandsAreUnderstoodByThePrinter) {
    uint8_t command[64];
    uint32_t length = 0;
    ASSERT_EQ(lib.GetCommand(handle, 0x0E, 'R', nullptr, 0, command, sizeof command, &length), PRNIF_OK);
    // A second printer with no handle attached. The bytes are fed to it directly, which keeps the
    // write count of the fixture's printer at zero.
    CSimulatedPrinter other;
    other.Feed(command, length);
    // The answer is the header '7' 'J' 'R', the item's text "1" and a closing NUL.
    EXPECT_EQ(other.TakeOutput(), (Bytes{0x37, 0x4A, 'R', '1', 0x00}));

    ASSERT_EQ(lib.GetRealtimeModeChangeCommand(handle, 18, command, sizeof command, &length), PRNIF_OK);
    EXPECT_EQ(length, 12u);
    other.Feed(command, length);
    EXPECT_EQ(other.TakeOutput(), (Bytes{0x37, 0x5C, '0', 0x00}));
    EXPECT_EQ(other.State().realtimeMode, 18);
    EXPECT_EQ(printer.WriteCount(), 0u) << "retrieval sends nothing";
}

} // namespace
} // namespace prnif::e2e
