// Path.Data and PathGeometry walks, called directly on a reader standing on
// a Path.Data start tag: their results, the fill rule, and that they read
// exactly through the Path.Data end tag.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/element_reader.h"
#include "filter/instance.h"
#include "filter/memory.h"
#include "host/pkg.h"
#include "paths/path.h"

namespace {

struct Walked {
    int16_t result = -1;
    uint32_t fillRule = 0;
    int32_t depth = -2;
    uint32_t nextTagId = 0;  // the tag read after the walk; 0 when there was none
};

// Reads <Path> content up to the first Path.Data start tag, hands it to
// ParsePathData, then reads one more tag.
Walked WalkPathData(const std::string& content) {
    std::string xml = "<Path xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" + content + "<Path.Fill/></Path>";
    auto inst = std::make_unique<XpsInstance>();
    HIOFILE io = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    Walked walked;
    EXPECT_EQ(UTXMLInit(inst->readerState, io), 0);
    EXPECT_EQ(AddXpsTagMap(inst.get(), PageTagMap, 26), 0);
    inst->stack.depth = -1;
    PathRecord path{};
    for (;;) {
        UTXMLTAG tag;
        int16_t read = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (read == UTXML_AGAIN) continue;
        if (read != 0) {
            ADD_FAILURE() << "no Path.Data start tag";
            break;
        }
        if (IsEndTag(&tag)) {
            PopElement(&inst->stack, &tag);
            continue;
        }
        PushElement(&inst->stack, &tag);
        if (IsXpsTag(&tag, TAG_PATH_DATA)) {
            RenderTransform geometryTransform{};
            walked.result = ParsePathData(&path, &geometryTransform, inst.get());
            break;
        }
    }
    walked.fillRule = path.fillRule;
    walked.depth = inst->stack.depth;
    UTXMLTAG next;
    int16_t read;
    while ((read = UTXMLReadNextTag(inst->readerState, &next, 0)) == UTXML_AGAIN) {
    }
    if (read == 0 && !IsEndTag(&next)) walked.nextTagId = next.tagId;
    EXPECT_EQ(path.data.length, 0u);
    UTXMLDeInit(inst->readerState);
    io->Close(io);
    Release(inst->stack.entries);
    return walked;
}

TEST(PathGeometry, FillRuleIsTakenAndFiguresArePassedOver) {
    struct Case {
        const char* content;
        uint32_t fillRule;
    } cases[] = {
        {"<Path.Data><PathGeometry FillRule=\"EvenOdd\" Figures=\"M 0,0 L 5,5 Z\"/></Path.Data>", 1},
        {"<Path.Data><PathGeometry FillRule=\"NonZero\"/></Path.Data>", 2},
        {"<Path.Data><PathGeometry FillRule=\"Winding\"/></Path.Data>", 0},
        {"<Path.Data><PathGeometry FillRule=\"\"/></Path.Data>", 0},
        {"<Path.Data><PathGeometry Figures=\"M 0,0 L 5,5\" Transform=\"1,0,0,1,0,0\"/></Path.Data>", 0},
        {"<Path.Data/>", 0},
        // The last geometry that gives a rule stands.
        {"<Path.Data><PathGeometry FillRule=\"EvenOdd\"/><PathGeometry FillRule=\"NonZero\"/>"
         "<PathGeometry/></Path.Data>",
         2},
        // Figures, segments and transforms are read past.
        {"<Path.Data><PathGeometry FillRule=\"EvenOdd\"><PathGeometry.Transform><MatrixTransform "
         "Matrix=\"1,0,0,1,0,0\"/></PathGeometry.Transform><PathFigure StartPoint=\"0,0\" IsClosed=\"true\">"
         "<PolyLineSegment Points=\"1,1 2,2\"/><ArcSegment Point=\"5,5\" Size=\"1,1\" RotationAngle=\"0\" "
         "IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/><PolyBezierSegment Points=\"1,1 2,2 3,3\"/>"
         "<PolyQuadraticBezierSegment Points=\"1,1 2,2\"/></PathFigure></PathGeometry></Path.Data>",
         1},
        // Elements of other namespaces are skipped with their subtrees.
        {"<Path.Data><o:G xmlns:o=\"urn:other\"><PathGeometry FillRule=\"EvenOdd\"/></o:G>"
         "<PathGeometry o:FillRule=\"EvenOdd\" xmlns:o=\"urn:other\"/></Path.Data>",
         0},
        // Other XPS elements inside are skipped too.
        {"<Path.Data><SolidColorBrush><PathGeometry FillRule=\"EvenOdd\"/></SolidColorBrush></Path.Data>", 0},
    };
    for (const auto& c : cases) {
        Walked walked = WalkPathData(c.content);
        EXPECT_EQ(walked.result, 0) << c.content;
        EXPECT_EQ(walked.fillRule, c.fillRule) << c.content;
        EXPECT_EQ(walked.depth, 0) << c.content << ": only the Path is still open";
        EXPECT_EQ(walked.nextTagId, uint32_t(TAG_PATH_FILL)) << c.content << ": the walk read past its end";
    }
}

TEST(PathGeometry, MisplacedGeometryElementsFail) {
    const char* cases[] = {
        "<Path.Data><Path.Data/></Path.Data>",
        "<Path.Data><PathGeometry><PathGeometry/></PathGeometry></Path.Data>",
        "<Path.Data><PathGeometry><PathFigure><PathGeometry/></PathFigure></PathGeometry></Path.Data>",
        ("<Path.Data><PathGeometry><PathGeometry.Transform><PathGeometry/></PathGeometry.Transform>"
         "</PathGeometry></Path.Data>"),
    };
    for (const char* content : cases) EXPECT_EQ(WalkPathData(content).result, XPS_UNUSABLE) << content;
}

}  // namespace
