// Memory running out at every single allocation of a stream's life, one at
// a time: no crash, and nothing left allocated once the instance is gone.
#include <gtest/gtest.h>

#include <string>

#include "filter_test_host.h"

namespace {

using spine::Host;

std::string Page(const std::string& content) {
    return std::string("<FixedPage xmlns=\"") + spine::kXpsNs + "\" Width=\"816\" Height=\"1056\" xml:lang=\"en\">" +
           content + "</FixedPage>";
}

std::string BusyPackage() {
    const std::string content =
        "<Canvas Name=\"c1\"><Path Data=\"M 0,0 L 10,10 Z\" Fill=\"#FF0000\"/>"
        "<Canvas><Path Data=\"M 5,5 C 1,1 2,2 3,3\" Stroke=\"#00FF00\" StrokeThickness=\"2\"/></Canvas></Canvas>"
        "<Path Fill=\"#000000\"><Path.Data><PathGeometry><PathFigure StartPoint=\"1,1\">"
        "<PolyLineSegment Points=\"2,2 3,3\"/></PathFigure></PathGeometry></Path.Data></Path>";
    return spine::Package(
        spine::Sequence(spine::DocRef("/Documents/1/FixedDocument.fdoc") + spine::DocRef("/Documents/2/FixedDocument.fdoc")),
        {{"Documents/1/FixedDocument.fdoc",
          spine::Document(spine::PageContent("Pages/1.fpage", "Width=\"816\" Height=\"1056\"") +
                          "<PageContent Source=\"Pages/2.fpage\"><PageContent.LinkTargets><LinkTarget Name=\"x\"/>"
                          "</PageContent.LinkTargets></PageContent>")},
         {"Documents/1/Pages/1.fpage", Page(content)},
         {"Documents/1/Pages/2.fpage", Page("")},
         {"Documents/2/FixedDocument.fdoc", spine::Document(spine::PageContent("Pages/1.fpage"))},
         {"Documents/2/Pages/1.fpage", Page(content)},
         {"docProps/core.xml",
          "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Report</dc:title></cp:coreProperties>"}},
        "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_CORE_PROPERTIES "\" Target=\"/docProps/core.xml\"/>");
}

// One whole life of an instance: allocation, open, every section read to
// its end, close, free.
void Lifecycle(const std::string& package, bool pause) {
    Host host;
    if (!host.Alloc()) return;
    if (pause) host.recorder().breakAnswer = [](uint16_t kind) { return kind == SO_BREAK_OBJECT ? 1 : 0; };
    if (host.Open(package) != 0) return;
    host.RunToEnd(20);
    host.Close();
}

TEST(MemoryFailure, EveryAllocationFailingInTurn) {
    const std::string package = BusyPackage();
    struct Mode {
        bool pause;
        int everyAfter;
    };
    for (Mode mode : {Mode{false, 0}, Mode{true, 0}, Mode{false, 1}}) {
        SCOPED_TRACE(spine::Format("pause %d, every allocation after %d", mode.pause, mode.everyAfter));
        long reached = 0;
        for (long k = 1;; k++) {
            ASSERT_LT(k, 200000) << "the stream never ran without a failure";
            long start = XpsHeapLiveBlocks();
            XpsHeapResetCounts();
            XpsHeapFailAt(k, mode.everyAfter);
            Lifecycle(package, mode.pause);
            XpsHeapFailAt(0, 0);
            long allocations = XpsHeapAllocationCount();
            ASSERT_EQ(XpsHeapLiveBlocks(), start) << "allocation " << k << " failing";
            if (allocations < k) break;  // the failure was never reached: a clean run
            reached = k;
        }
        EXPECT_GT(reached, 10);
    }
}

}  // namespace
