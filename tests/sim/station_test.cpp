/*
 * Checks that a simulated station keeps its programmers' settings and stores in files, and that
 * the virtual programmer behaves over the link as a console needs. The settings tests send text
 * through Apply, Format and Parse and compare the results. Other tests work on files in a
 * temporary folder, or on a SimBench, whose Set changes a programmer's settings while the bridge
 * is in use. Load plays the console's side of a store load, whole or cut short, and the tests that
 * call it then look at what the programmer kept or which error it raised.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/crc16.h"
#include "sim/sim_transport.h"
#include "sim/station.h"
#include "sim/virtual_programmer.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"

namespace {

using testing_support::SimBench;

TEST(Station, ConfigRoundTripsThroughItsFile) {
    sim::ProgrammerConfig config;
    config.number = 4;
    for (const char* kv :
         {"serial=ABC", "plugged=0", "target=OV10A116SP", "target_power=5",
          "target_id=0102030405060A", "faults=crc-error,silent", "unplug_after=1234"}) {
        const base::Status applied = sim::Station::Apply(config, kv);
        ASSERT_TRUE(applied) << kv << ": " << applied.error().Message();
    }
    sim::ProgrammerConfig back;
    // `back` starts from the defaults, so the values checked below can only have come through the
    // text.
    ASSERT_TRUE(sim::Station::Parse(sim::Station::Format(config), back));
    EXPECT_EQ(back.serial, "ABC");
    EXPECT_FALSE(back.plugged);
    EXPECT_EQ(back.target, "OV10A116SP");
    // The setting is the plain number of volts, but the field holds it in the high four bits: 5
    // becomes 0x50.
    EXPECT_EQ(back.targetPower, 0x50);
    // Fourteen hex digits make seven bytes, so the last pair, 0A, is at index 6.
    EXPECT_EQ(back.targetId[6], 0x0A);
    EXPECT_EQ(back.faults, config.faults);
    EXPECT_EQ(back.unplugAfterBytes, 1234u);
    EXPECT_EQ(back.port, "");  // unknown until set
    ASSERT_TRUE(sim::Station::Apply(config, "port=2-1.4.10"));
    ASSERT_TRUE(sim::Station::Parse(sim::Station::Format(config), back));
    EXPECT_EQ(back.port, "2-1.4.10");
}

// Every fault is found by its own word, and the file lists them in name order
// whatever order they were given in.
TEST(Station, FaultsKeepTheirNamesInTheFile) {
    for (const sim::FaultInfo& f : sim::KnownFaults()) {
        EXPECT_EQ(sim::FaultNamed(sim::FaultName(f.fault)), f.fault) << sim::FaultName(f.fault);
    }
    // The words are matched with their case: silent is a fault, Silent is not.
    EXPECT_FALSE(sim::FaultNamed("Silent").has_value());
    EXPECT_EQ(sim::BootEraseFault(1), sim::Fault::BootErase1);
    sim::ProgrammerConfig config;
    // The empty word between the two commas is skipped, not refused.
    ASSERT_TRUE(sim::Station::Apply(config, "faults=target-lost,bad-status,,unplug"));
    EXPECT_EQ(sim::FaultList(config.faults), "bad-status,target-lost,unplug");
    // The leading line break makes sure that the match starts a line and is not the tail of some
    // longer key.
    EXPECT_NE(sim::Station::Format(config).find("\nfaults=bad-status,target-lost,unplug"),
              std::string::npos);
    EXPECT_TRUE(config.Has(sim::Fault::TargetLost));
    EXPECT_FALSE(config.Has(sim::Fault::TargetErase));
}

TEST(Station, RefusesWhatItDoesNotKnow) {
    sim::ProgrammerConfig config;
    // The list mixes unknown keys, values out of range or of the wrong length, and a line without
    // an equals sign; all must give the same error kind with a text of its own.
    for (const char* kv :
         {"colour=red", "plugged=2", "port=ttyUSB0", "port=1-", "target_power=4", "target_id=12",
          "target_id=1122334455667G", "faults=gremlins", "unplug_after=x", "no-equals-sign",
          "selftest_no_reply=21", "selftest_colour=red"}) {
        const base::Status applied = sim::Station::Apply(config, kv);
        ASSERT_FALSE(applied) << kv;
        EXPECT_EQ(applied.error().kind, base::ErrorKind::kBadContent) << kv;
        EXPECT_FALSE(applied.error().what.empty()) << kv;
    }
}

// The station's errors in the one convention: the file, the line and the fault
// each in its place, and Message() saying them in that order.
TEST(Station, ErrorsNameTheFileAndTheLine) {
    testing_support::TempFolder temp;
    sim::Station station(temp.path() + "station");
    ASSERT_TRUE(station.Create(2, "OV10A116SP"));

    sim::ProgrammerConfig config;
    const base::Status parsed = sim::Station::Parse("serial=A\r\n# note\nplugged=2\n", config);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().file, "");
    EXPECT_EQ(parsed.error().line, 3u);
    EXPECT_EQ(parsed.error().Message(), "line 3: plugged must be 0 or 1");

    std::ofstream(station.PathOf(2, "prog"), std::ios::app) << "plugged=yes\n";
    const auto two = station.LoadOne(2);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().kind, base::ErrorKind::kBadContent);
    EXPECT_EQ(two.error().Message(),
              station.PathOf(2, "prog") + ", line 9: plugged must be 0 or 1");
    // The others still load; the bad one is named.
    std::vector<base::Error> skipped;
    // Load succeeds although programmer 2 is bad: it returns programmer 1 and puts the error for
    // the other into `skipped`.
    const auto all = station.Load(&skipped);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().serial, "VB000001");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].file, station.PathOf(2, "prog"));

    const auto missing = station.LoadOne(3);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, base::ErrorKind::kCannotOpen);
    EXPECT_EQ(missing.error().file, station.PathOf(3, "prog"));
    EXPECT_FALSE(sim::ReadWholeFile(station.PathOf(3, "prog")));

    // Even a smaller station is refused in a folder that already has one, so existing programmers
    // are not overwritten.
    const base::Status again = station.Create(1, "OV10A116SP");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, base::ErrorKind::kRefused);
    EXPECT_EQ(again.error().file, station.folder());
    EXPECT_NE(again.error().what.find("already holds a station"), std::string::npos);
    EXPECT_FALSE(sim::Station(temp.path() + "other").Create(100, ""));

    // A folder that does not exist is an error, not a station with no programmers.
    const auto gone = sim::Station(temp.path() + "nowhere").Load();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, base::ErrorKind::kCannotOpen);
}

// Devices are in the order of their USB ports, not of their serial numbers; a
// programmer without a known port comes last.
TEST(Station, DevicesFollowPortOrderAndPlugging) {
    SimBench bench(3);
    // ZZ sorts after the other serial numbers, so its first place in the list can only come from
    // its port.
    bench.Set(1, "serial=ZZ");
    uint32_t count = 0;
    ASSERT_EQ(bench.bridge->BridgeGetNumDevices(count), 0);
    EXPECT_EQ(count, 3u);
    const auto listed = [&] {
        std::string text;
        // The count is asked again before the strings, so that the indexes follow the settings
        // just changed.
        bench.bridge->BridgeGetNumDevices(count);
        for (uint32_t i = 0; i < count; ++i) {
            std::string serial, port;
            bench.bridge->BridgeGetProductString(i, serial, plink::kSerialNumber);
            bench.bridge->BridgeGetProductString(i, port, plink::kPortPath);
            text += serial + "@" + port + " ";
        }
        return text;
    };
    EXPECT_EQ(listed(), "ZZ@1-1.1 VB000002@1-1.2 VB000003@1-1.3 ");
    // The port is compared part by part: 1-1.0.9 comes before 1-1.2 because 0 is below 2, although
    // it is the longer path.
    bench.Set(3, "port=1-1.0.9");
    bench.Set(1, "port=");
    EXPECT_EQ(listed(), "VB000003@1-1.0.9 VB000002@1-1.2 ZZ@ ");
    std::string vendor, product, description;
    // Index 0 is now programmer 3, the one just moved to the front.
    bench.bridge->BridgeGetProductString(0, vendor, plink::kVendorId);
    bench.bridge->BridgeGetProductString(0, product, plink::kProductId);
    bench.bridge->BridgeGetProductString(0, description, plink::kDescription);
    EXPECT_EQ(vendor + product + description, "5f1e0c31Varnell Brisko");

    bench.Set(2, "plugged=0");
    bench.bridge->BridgeGetNumDevices(count);
    EXPECT_EQ(count, 2u);
}

TEST(Station, UnpluggedWhileOpenFailsEveryCall) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // The handle was opened while the programmer was plugged in; it stays in the caller's hands,
    // but calls on it must now fail.
    bench.Set(1, "plugged=0");
    uint8_t status = 0;
    EXPECT_EQ(bench.bridge->BridgeGetModemStatus(handle, status), plink::kBridgeDeviceIoFailed);
    uint32_t written = 0;
    const uint8_t info = 'I';
    EXPECT_EQ(bench.bridge->BridgeWrite(handle, &info, 1, written), plink::kBridgeDeviceIoFailed);
}

TEST(Station, UnplugMidTransferIsKeptInTheStation) {
    SimBench bench(2);
    auto handle = bench.Open(0);
    bench.Set(1, "faults=unplug");
    bench.Set(1, "unplug_after=5");  // counted from the open, whose discovery wrote 3
    const uint8_t bytes[] = {'L', 0x02, 'I', 'I'};
    uint32_t written = 0;
    // The 3 bytes of the open and these 2 make exactly 5, which still goes through; the next write
    // would pass the limit and fails.
    EXPECT_EQ(bench.bridge->BridgeWrite(handle, bytes, 2, written), plink::kBridgeSuccess);
    EXPECT_EQ(bench.bridge->BridgeWrite(handle, bytes, 2, written), plink::kBridgeDeviceIoFailed);
    uint8_t status = 0;
    EXPECT_EQ(bench.bridge->BridgeGetModemStatus(handle, status), plink::kBridgeDeviceIoFailed);
    // The other programmer is the only one still listed, so the unplugging reached the station and
    // not just this handle.
    uint32_t count = 0;
    bench.bridge->BridgeGetNumDevices(count);
    EXPECT_EQ(count, 1u);
}

// The store file: the record, then each page's number low byte first and its
// 256 bytes; what is read back is what was kept.
TEST(StoreFile, KeepsBothBytesOfEachPageNumber) {
    SimBench bench(1);
    // Two of the numbers have a high byte that is not zero, so a writer that kept only the low
    // byte would be caught.
    const sim::Store store = testing_support::LoadedStore({0x00C0, 0x0123, 0xFF01});
    testing_support::PutStore(bench.station, 1, store);
    std::string bytes;
    ASSERT_TRUE(
        testing_support::Succeeded(sim::ReadWholeFile(bench.station.PathOf(1, "store")), bytes));
    // The record takes 89 bytes and each page 2 + 256, so three pages make a file of 863 bytes.
    ASSERT_EQ(bytes.size(), 89u + 3 * 258);
    // The second page starts at 89 + 258 = 347, and its number 0x0123 is stored there as 23 01.
    EXPECT_EQ(bytes.substr(89 + 258, 2), std::string("\x23\x01", 2));
    EXPECT_EQ(bytes.substr(89 + 2 * 258, 2), std::string("\x01\xFF", 2));

    sim::Store back;
    ASSERT_TRUE(testing_support::Succeeded(sim::LoadStore(bench.station.PathOf(1, "store")), back));
    EXPECT_EQ(back.record.bytes, store.record.bytes);
    ASSERT_EQ(back.pages.size(), store.pages.size());
    for (size_t i = 0; i < back.pages.size(); ++i) {
        EXPECT_EQ(back.pages[i].number, store.pages[i].number) << i;
        EXPECT_EQ(back.pages[i].data, store.pages[i].data) << i;
    }
}

// The firmware checks blocks with CRC code of its own, apart from the console's,
// so that a fault in either is refused on the wire: the published check value.
TEST(FirmwareCrc16, IsKermit) {
    const std::string digits = "123456789";
    EXPECT_EQ(sim::FirmwareCrc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
              0x2189);
    // No bytes leave the starting value of 0, and the null pointer must not be read.
    EXPECT_EQ(sim::FirmwareCrc16(nullptr, 0), 0);
    const uint8_t one = 0x01;
    // One byte shows the bit order at once: 0x01 gives 0x1189 when the low bit is taken first.
    EXPECT_EQ(sim::FirmwareCrc16(&one, 1), 0x1189);
}

// Sends 'D' with the settings part and a load of `pages` pages, stopping after
// `send` of them; 'H' follows only when all were sent.
void Load(SimBench& bench, plink::BridgeHandle handle, uint16_t pages, uint16_t send) {
    // A failed ASSERT returns from this helper only; the calling test goes on, so its later checks
    // can fail as a consequence.
    auto& info = bench.state.ProgrammerInfo;
    info.bytes.fill(0x20);
    info.bytes[0] = '1';
    ASSERT_TRUE(plink::SendSettingsBlock(bench.link, handle, plink::kCmdStoreData));
    // Twelve digit characters, then the file size in four bytes and the page count in two, both
    // low byte first. The size is 0x200 whatever `pages` is, and only the low byte of the count is
    // filled in, so `pages` must stay below 256.
    uint8_t header[18] = {'2',
                          '6',
                          '1',
                          '2',
                          '1',
                          '5',
                          '1',
                          '0',
                          '0',
                          '0',
                          '0',
                          '0',
                          0x00,
                          0x02,
                          0x00,
                          0x00,
                          static_cast<uint8_t>(pages),
                          0};
    const uint16_t crc = plink::CalcCrc16(header, 18);
    // The checksum goes ahead of the 18 bytes it covers, low byte first.
    ASSERT_TRUE(plink::WriteBytes(bench.link, handle, {uint8_t(crc), uint8_t(crc >> 8)}));
    ASSERT_TRUE(plink::WriteBytes(bench.link, handle, header, 18));
    ASSERT_TRUE(plink::Ready(bench.link, handle, 10));
    uint8_t status = 0xFF;
    // The header must be accepted before the first page is sent.
    ASSERT_EQ(plink::ReadStatusByte(bench.link, handle, status), plink::StatusResult::Accepted);
    for (uint16_t page = 0; page < send; ++page) {
        // A page packet is 2 bytes of checksum, 2 of page number and 256 of data.
        uint8_t packet[260];
        packet[2] = static_cast<uint8_t>(page);
        packet[3] = 0;
        // Mixing in the page number makes the pages differ, so a swapped or repeated page would
        // show: byte 1 of page 2 is 1 ^ 2 = 3.
        for (int i = 0; i < 256; ++i) packet[4 + i] = static_cast<uint8_t>(i ^ page);
        // The checksum starts at the page number and so covers 258 bytes, everything but itself.
        const uint16_t pageCrc = plink::CalcCrc16(packet + 2, 258);
        packet[0] = static_cast<uint8_t>(pageCrc);
        packet[1] = static_cast<uint8_t>(pageCrc >> 8);
        // The wait lets the programmer finish the step before, and the error line then tells
        // whether it refused it; only after both may the next page go out.
        ASSERT_TRUE(plink::Ready(bench.link, handle, 100));
        ASSERT_FALSE(plink::ErrorPending(bench.link, handle));
        ASSERT_TRUE(plink::WriteBytes(bench.link, handle, packet, 260));
    }
    // When fewer pages were sent the function returns with the load still open, the state in which
    // the interrupted and corrupt cases go on.
    if (send == pages) {
        ASSERT_TRUE(plink::WriteBytes(bench.link, handle, {plink::kCmdEndOfData}));
        ASSERT_TRUE(plink::Ready(bench.link, handle, 100));
        ASSERT_FALSE(plink::ErrorPending(bench.link, handle));
        ASSERT_EQ(plink::ReadStatusByte(bench.link, handle, status), plink::StatusResult::Accepted);
    }
}

TEST(VirtualProgrammer, CompleteLoadIsStoredAndKept) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    Load(bench, handle, 3, 3);
    bench.bridge->BridgeClose(handle);

    sim::Store store;
    ASSERT_TRUE(
        testing_support::Succeeded(sim::LoadStore(bench.station.PathOf(1, "store")), store));
    // Size and page count come from the header that Load sent, not from counting the pages.
    EXPECT_EQ(store.record.FileSize(), 0x200u);
    EXPECT_EQ(store.record.PageCount(), 3u);
    ASSERT_EQ(store.pages.size(), 3u);
    EXPECT_EQ(store.pages[2].number, 2);
    EXPECT_EQ(store.pages[2].data[1], 1 ^ 2);
}

TEST(VirtualProgrammer, InterruptedLoadLeavesTheStoreWithoutAFile) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // A complete load comes first, so that the second one, stopped after one page of three, has a
    // stored file to invalidate.
    Load(bench, handle, 3, 3);
    Load(bench, handle, 3, 1);
    ASSERT_TRUE(plink::ResetProgrammer(bench.link, handle, false));
    ASSERT_TRUE(plink::ReadSharedProgrammerInfo(bench.link, handle));
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes[0], '1');
    // The settings part was kept, as the type code shows, but the file size reads as erased: the
    // half-loaded pages do not pass for a file.
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes[plink::InfoRecord::kFileSize], 0xFF);
}

TEST(VirtualProgrammer, CorruptPagePacketIsAVerifyError) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // Two pages are announced and one is sent, so the programmer is waiting for page 1, the number
    // in the bad packet.
    Load(bench, handle, 2, 1);
    uint8_t packet[260] = {0x00, 0x00, 0x01, 0x00};  // CRC word that does not match
    ASSERT_TRUE(plink::WriteBytes(bench.link, handle, packet, 260));
    ASSERT_TRUE(plink::Ready(bench.link, handle, 100));
    ASSERT_TRUE(plink::ErrorPending(bench.link, handle));
    // The message must be announced to the scripted operator before the fetch that brings it up.
    bench.op.ExpectError("Verify error of communication between PC and the programmer!");
    EXPECT_TRUE(plink::FetchProgrammerError(bench.link, handle));
}

}  // namespace

namespace {

// The station's files hold ID codes and target contents: only their owner reads
// them, and links planted at the names an older writer used are not followed.
TEST(Station, FilesAreTheOwnersAndPlantedLinksAreNotFollowed) {
    testing_support::TempFolder temp;
    const std::string folder = temp.path() + "station";
    sim::Station station(folder);
    ASSERT_TRUE(station.Create(1, "OV10A116SP"));
    const std::string victim = temp.path() + "victim";
    std::ofstream(victim) << "precious";
    for (const char* name : {"01.store.tmp", "01.prog.tmp", "01.target.tmp"}) {
        // The links point at a file outside the station; a writer that opened one of these names
        // would overwrite it.
        ASSERT_EQ(::symlink(victim.c_str(), (station.folder() + name).c_str()), 0);
    }
    ASSERT_TRUE(sim::WriteFileAtomically(station.PathOf(1, "store"), "store bytes"));
    ASSERT_TRUE(sim::WriteFileAtomically(station.PathOf(1, "target"), "flash"));
    auto config = station.LoadOne(1);
    ASSERT_TRUE(config);
    // Saving the settings unchanged is enough: it writes 01.prog anew, the third of the files
    // checked below.
    ASSERT_TRUE(station.Save(*config));
    EXPECT_EQ(sim::ReadWholeFile(victim).value_or(""), "precious");
    for (const char* extension : {"store", "target", "prog"}) {
        struct stat st {};
        // lstat looks at the name itself, where stat would follow a link and report on its target.
        ASSERT_EQ(::lstat(station.PathOf(1, extension).c_str(), &st), 0) << extension;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << extension;
        // The mask leaves the permission bits: 0600 is reading and writing for the owner and
        // nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << extension;
    }
    // A link in the store's own place is refused, not written through.
    ASSERT_EQ(::unlink(station.PathOf(1, "store").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), station.PathOf(1, "store").c_str()), 0);
    const base::Status refused =
        sim::WriteFileAtomically(station.PathOf(1, "store"), "store bytes");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, base::ErrorKind::kWriteFailed);
    EXPECT_EQ(refused.error().file, station.PathOf(1, "store"));
    EXPECT_NE(refused.error().what.find("symbolic link"), std::string::npos);
    // The refusal has to come before any byte is written, so the link's target still holds its old
    // text.
    EXPECT_EQ(sim::ReadWholeFile(victim).value_or(""), "precious");
}

}  // namespace

namespace {

// A damaged store is told once, however often the programmer is opened, and
// again only when the file changes; a FIFO planted as the store does not block.
TEST(StoreFile, DamageIsToldOncePerEvent) {
    testing_support::TempFolder temp;
    sim::Station station(temp.path());
    ASSERT_TRUE(testing_support::Succeeded(station.Create(1, "OV10A116SP")));
    base::VirtualClock clock;
    std::vector<std::string> warnings;
    sim::SimTransport transport(temp.path(), clock,
                                [&](const std::string& w) { warnings.push_back(w); });
    // The device list is refreshed before index 0 is opened, and resetting the port closes it, so
    // each round is a new open that looks at the store again.
    const auto openAndClose = [&] {
        uint32_t count = 0;
        transport.GetNumDevices(count);
        std::unique_ptr<plink::Port> port;
        EXPECT_EQ(transport.Open(0, port), plink::kBridgeSuccess);
        port.reset();
    };
    // Five bytes can not even hold the 89-byte record, so this is damaged and not just an empty
    // store.
    ASSERT_TRUE(
        testing_support::Succeeded(sim::WriteFileAtomically(station.PathOf(1, "store"), "short")));
    for (int i = 0; i < 3; ++i) openAndClose();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("01.store: the store is damaged; the programmer starts empty"),
              std::string::npos)
        << warnings[0];
    // The new text is just as damaged but differs from the old, which counts as a new event: one
    // more warning for three opens.
    ASSERT_TRUE(testing_support::Succeeded(
        sim::WriteFileAtomically(station.PathOf(1, "store"), "shorter")));
    for (int i = 0; i < 3; ++i) openAndClose();
    EXPECT_EQ(warnings.size(), 2u);

    ASSERT_EQ(::unlink(station.PathOf(1, "store").c_str()), 0);
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
    // at the next step.
    ASSERT_EQ(::mkfifo(station.PathOf(1, "store").c_str(), 0600), 0);
    openAndClose();  // read as no store at all: an empty one
}

}  // namespace
