// SPDX-License-Identifier: Apache-2.0
#include "json/anomalies_json.h"

#include <ctime>
#include <memory>
#include <new>

#include "json/file_scope.h"
#include "json/image_facts_json.h"
#include "pe/anomalies.h"

namespace vantor {

namespace {

// The consumer of the file being described.
struct OverlayOfFile {
    // Held in the file's FileScope so that the consumer made in JoinAnomaliesToScan lives on while
    // the shared scan feeds it and is still there when WriteAnomalies reads it back.
    std::unique_ptr<OverlayHeaderConsumer> consumer;
};

}  // namespace

// Must run before the file's first ScanOnce: the scan feeds only the consumers joined before it
// runs.
void JoinAnomaliesToScan(const PeFile& pe) {
    std::unique_ptr<OverlayHeaderConsumer>& consumer = FileScope::Of<OverlayOfFile>().consumer;
    consumer = std::make_unique<OverlayHeaderConsumer>(pe);
    JoinContentScan(*consumer);
}

void WriteAnomalies(PeFile& pe, ObjectWriter& member) {
    const ContentScan& scan = ScanOnce(pe);
    if (!scan.error.empty()) {
        member.Error(scan.errorCode, scan.error);
        return;
    }
    Anomalies anomalies;
    // Dereferences the consumer made by JoinAnomaliesToScan, so that call must have run for this
    // file. The current time goes in with it.
    FindAnomalies(pe, scan, *FileScope::Of<OverlayOfFile>().consumer, std::time(nullptr), anomalies);
    member.Objects("findings", anomalies.findings, [](const Anomaly& finding, ObjectWriter& record) {
        record.Member("code", finding.code);
        record.Member("text", finding.text);
        // Each finding names its place with exactly one member, `rva` or `file_offset`, chosen by
        // its `where`.
        record.Member(finding.where == Anomaly::Where::kRva ? "rva" : "file_offset", finding.at);
    });
    if (anomalies.capped) member.Member("capped", true);
}

}  // namespace vantor
