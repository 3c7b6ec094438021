// The path data interpreter, called directly with a recording instance:
// each Data text against the items it must send.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "filter/output.h"
#include "paths/path.h"
#include "winheap/heap_control.h"

namespace {

struct Item {
    uint16_t code;
    std::vector<int32_t> fields;
    bool sizeOk;
};

int32_t RecordItem(uint16_t code, uint16_t size, const void* data, SOUSER user1, SOUSER) {
    auto* items = reinterpret_cast<std::vector<Item>*>(user1);
    Item item{code, {}, true};
    uint16_t expected = 0;
    switch (code) {
        case SO_PATHBEGIN: expected = 24; break;
        case SO_MOVETO: case SO_LINETO: expected = 8; break;
        case SO_POLYBEGIN: expected = 8; break;
        case SO_POLYPOINTS: expected = 32; break;
        default: expected = 0; break;
    }
    item.sizeOk = size == expected && (size == 0) == (data == nullptr);
    for (uint16_t at = 0; data != nullptr && at + 4 <= size; at += 4) {
        int32_t field;
        std::memcpy(&field, static_cast<const char*>(data) + at, 4);
        item.fields.push_back(field);
    }
    items->push_back(item);
    return 0;
}

struct Recording {
    std::unique_ptr<XpsInstance> inst = std::make_unique<XpsInstance>();
    std::vector<Item> items;
    Recording() {
        inst->routines[SLOT_EMITDRAWITEM] = reinterpret_cast<SORTN>(&RecordItem);
        inst->user1 = reinterpret_cast<SOUSER>(&items);
    }
};

std::vector<Item> Emit(const std::u16string& text, double width = 816, double height = 1056) {
    std::u16string copy = text;
    PathRecord path{};
    path.data.text = copy.data();
    path.data.length = static_cast<uint32_t>(copy.size() + 1);
    PageRecord page{};
    page.width = width;
    page.height = height;
    Recording recording;
    EmitPath(&path, &page, recording.inst.get());
    return recording.items;
}

std::string Point(const std::vector<int32_t>& f, size_t at) {
    return std::to_string(f[at]) + "," + std::to_string(f[at + 1]);
}

// The items after SoPathBegin in a short form: "M x,y", "L x,y",
// "C x,y x,y x,y x,y" for a whole curve, "Z", "E" for SoPathEnd.
std::string Describe(const std::vector<Item>& items) {
    std::string out;
    for (size_t i = 1; i < items.size(); i++) {
        const Item& item = items[i];
        std::string part;
        if (!item.sizeOk) part = "BADSIZE ";
        switch (item.code) {
            case SO_MOVETO: part += "M " + Point(item.fields, 0); break;
            case SO_LINETO: part += "L " + Point(item.fields, 0); break;
            case SO_CLOSEFIGURE: part += "Z"; break;
            case SO_PATHEND: part += "E"; break;
            case SO_POLYBEGIN:
                if (i + 2 < items.size() && item.fields == std::vector<int32_t>{3, 4} &&
                    items[i + 1].code == SO_POLYPOINTS && items[i + 1].sizeOk && items[i + 2].code == SO_POLYEND &&
                    items[i + 2].sizeOk) {
                    const auto& f = items[i + 1].fields;
                    part += "C " + Point(f, 0) + " " + Point(f, 2) + " " + Point(f, 4) + " " + Point(f, 6);
                    i += 2;
                } else {
                    part += "POLYBEGIN";
                }
                break;
            default: part += "ITEM " + std::to_string(item.code); break;
        }
        out += (out.empty() ? "" : "; ") + part;
    }
    return out;
}

TEST(PathInterpreter, PathBeginCarriesThePageRectangle) {
    for (double width : {816.0, 816.7}) {
        auto items = Emit(u"M 0,0 L 1,1", width, 1056.9);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].code, SO_PATHBEGIN);
        EXPECT_TRUE(items[0].sizeOk);
        EXPECT_EQ(items[0].fields, (std::vector<int32_t>{24, 0, 0, 816, 1056, 0}));
    }
}

TEST(PathInterpreter, EmptyTextSendsOnlyTheFrame) {
    PathRecord path{};
    PageRecord page{};
    Recording recording;
    EmitPath(&path, &page, recording.inst.get());
    EXPECT_EQ(Describe(recording.items), "E");
    EXPECT_EQ(recording.items[0].code, SO_PATHBEGIN);
}

struct Case {
    const char16_t* data;
    const char* items;
};

void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto items = Emit(c.data);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].code, SO_PATHBEGIN);
        std::string text;
        for (const char16_t* p = c.data; *p; p++) text += *p < 0x80 ? char(*p) : '?';
        EXPECT_EQ(Describe(items), c.items) << "Data: " << text;
    }
}

// The basic forms, among them the ones a reading that skips characters
// gets wrong.
TEST(PathInterpreter, BasicForms) {
    ExpectCases({
        {u"M 0,0 L 100,0 L 100,100 Z", "M 0,0; L 100,0; L 100,100; Z; E"},
        {u"M 10,10 L 20,20 30,10", "M 10,10; L 20,20; L 30,10; Z; E"},
        {u"M 10,10 l 5,5 5,-5", "M 10,10; L 15,15; L 20,10; Z; E"},
        {u"M 10,10 C 20,0 30,0 40,10", "M 10,10; C 10,10 20,0 30,0 40,10; Z; E"},
        {u"M 0,0 C 0,10 10,10 10,0 S 20,-10 20,0", "M 0,0; C 0,0 0,10 10,10 10,0; C 10,0 10,-10 20,-10 20,0; Z; E"},
        // The exact cubic of the quadratic curve (0,0)-(10,10)-(20,0).
        {u"M 0,0 Q 10,10 20,0", "M 0,0; C 0,0 6,6 13,6 20,0; Z; E"},
        {u"S 10,10 20,0", "C 0,0 0,0 10,10 20,0; Z; E"},
        {u"M 5,5 H 50 V 60 h -10 Z", "M 5,5; L 50,5; L 50,60; L 40,60; Z; E"},
        // A pair that begins with a minus sign is a pair.
        {u"M 10,10 L 20,20 -5,5", "M 10,10; L 20,20; L -5,5; Z; E"},
        {u"M 0,0 C 1,1 -2,2 3,3 L 9,9", "M 0,0; C 0,0 1,1 -2,2 3,3; L 9,9; Z; E"},
        // A command letter right after a number.
        {u"M10,10L20,20", "M 10,10; L 20,20; Z; E"},
        // Offsets are added before truncation (2.4,-1.4).
        {u"M 1.9,-1.9 m 0.5,0.5", "M 1,-1; M 2,-1; Z; E"},
        // The arc is drawn: a half circle of radius 10*sqrt(2) in two quarters.
        {u"M 0,0 A 10,10 0 0 1 20,20 L 30,30",
         "M 0,0; C 0,0 5,-5 14,-5 20,0; C 20,0 25,5 25,14 20,20; L 30,30; Z; E"},
        {u"M 0,0 L 10,0 Z M 5,5 L 6,6", "M 0,0; L 10,0; Z; M 5,5; L 6,6; Z; E"},
        {u"M 0,0 L 10,0 M 5,5 L 6,6", "M 0,0; L 10,0; M 5,5; L 6,6; Z; E"},
        // The fill rule is consumed.
        {u"F1 M 10,10 L 20,20 Z", "M 10,10; L 20,20; Z; E"},
        {u"     ", "E"},
    });
}

// Through a transform: the points as the plain forms give them, moved by
// (10.5, 20.5) before truncation; also the origin that a text without a
// first move starts from, and the start a figure closed by Z goes on from.
TEST(PathInterpreter, TransformedForms) {
    const TransformMatrix shift = {1, 0, 0, 1, 10.5, 20.5};
    const Case cases[] = {
        {u"M 5,5 H 50 V 60 h -10 Z", "M 15,25; L 60,25; L 60,80; L 50,80; Z; E"},
        {u"C 1,1 2,2 3,3", "C 10,20 11,21 12,22 13,23; Z; E"},
        {u"H 5 V 7", "L 15,20; L 15,27; Z; E"},
        {u"Z C 1,1 2,2 3,3", "Z; M 10,20; C 10,20 11,21 12,22 13,23; Z; E"},
        {u"M 1,1 L 5,5 Z S 4,4 6,6", "M 11,21; L 15,25; Z; M 11,21; C 11,21 11,21 14,24 16,26; Z; E"},
    };
    for (const Case& c : cases) {
        std::u16string copy = c.data;
        PathRecord path{};
        path.data.text = copy.data();
        path.data.length = static_cast<uint32_t>(copy.size() + 1);
        path.transformIndex = 1;
        TransformMatrix transforms[1] = {shift};
        PageRecord page{};
        page.transforms = transforms;
        page.transformCount = 1;
        Recording recording;
        EmitPath(&path, &page, recording.inst.get());
        std::string text;
        for (char16_t ch : copy) text += char(ch);
        EXPECT_EQ(Describe(recording.items), c.items) << "Data: " << text;
    }
}

TEST(PathInterpreter, RealWorldForms) {
    ExpectCases({
        // Fill rules as producers write them.
        {u"F0 M 0, 0 L 17, 0 17, 586.29 0, 586.29Z", "M 0,0; L 17,0; L 17,586; L 0,586; Z; E"},
        {u"F 1 M 1,2 L 3,4", "M 1,2; L 3,4; Z; E"},
        {u"F1M1,2L3,4z", "M 1,2; L 3,4; Z; E"},
        // No spaces at all, and signs as separators.
        {u"M10,4L0,8Q1,5.33 1,4Q1,2.67 0,0Z", "M 10,4; L 0,8; C 0,8 0,6 1,4 1,4; C 1,4 1,3 0,1 0,0; Z; E"},
        {u"M10-5L-3-4", "M 10,-5; L -3,-4; Z; E"},
        {u"M.5.5L1.5.5", "M 0,0; L 1,0; Z; E"},
        // Tabs and line breaks are white space.
        {u"M\t1,2\r\nL 3,4\n5,6", "M 1,2; L 3,4; L 5,6; Z; E"},
        // Spaces instead of commas, and commas between pairs.
        {u"M 1 2 L 3 4 5 6", "M 1,2; L 3,4; L 5,6; Z; E"},
        {u"M 1,2, 3,4", "M 1,2; L 3,4; Z; E"},
        // Exponents.
        {u"M 1e2,2.5E1 L -1e+1,1E-1", "M 100,25; L -10,0; Z; E"},
        // Implicit repetition: pairs after a move are lines, every command repeats.
        {u"M 0,0 10,0 10,10", "M 0,0; L 10,0; L 10,10; Z; E"},
        {u"m 1,1 2,2 3,3", "M 1,1; L 3,3; L 6,6; Z; E"},
        {u"M 0,0 H 5 10 V 5 10", "M 0,0; L 5,0; L 10,0; L 10,5; L 10,10; Z; E"},
        {u"M 0,0 C 1,1 2,2 3,3 4,4 5,5 6,6", "M 0,0; C 0,0 1,1 2,2 3,3; C 3,3 4,4 5,5 6,6; Z; E"},
        {u"M 0,0 c 1,1 2,2 3,3 1,1 2,2 3,3", "M 0,0; C 0,0 1,1 2,2 3,3; C 3,3 4,4 5,5 6,6; Z; E"},
        // Relative commands keep full precision: four steps of 0.25 reach 1,
        // and so do ten steps of 0.1, whose binary sum falls a hair short.
        {u"M 0,0 l 0.25,0.25 0.25,0.25 0.25,0.25 0.25,0.25", "M 0,0; L 0,0; L 0,0; L 0,0; L 1,1; Z; E"},
        {u"M 0,0 h 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 v 0.999999",
         "M 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 1,0; L 1,0; Z; E"},
        {u"M 0.5,0 h 0.5 v 0.5 v 0.5", "M 0,0; L 1,0; L 1,0; L 1,1; Z; E"},
        // Truncation toward zero.
        {u"M 12.9,-12.9 L -0.5,0.5", "M 12,-12; L 0,0; Z; E"},
        // S reflects after C, c, S and s only.
        {u"M 0,0 C 0,10 10,10 10,0 S 20,-10 20,0 S 30,10 30,0",
         "M 0,0; C 0,0 0,10 10,10 10,0; C 10,0 10,-10 20,-10 20,0; C 20,0 20,10 30,10 30,0; Z; E"},
        {u"M 0,0 Q 5,5 10,0 S 15,5 20,0", "M 0,0; C 0,0 3,3 6,3 10,0; C 10,0 10,0 15,5 20,0; Z; E"},
        {u"M 0,0 L 10,0 s 5,5 10,0", "M 0,0; L 10,0; C 10,0 10,0 15,5 20,0; Z; E"},
        {u"M 0,0 c 0,10 10,10 10,0 s 10,-10 10,0",
         "M 0,0; C 0,0 0,10 10,10 10,0; C 10,0 10,-10 20,-10 20,0; Z; E"},
        {u"M 0,0 q 5,5 10,0", "M 0,0; C 0,0 3,3 6,3 10,0; Z; E"},
        // After Z the figure goes on from its start, with a move first.
        {u"M 5,5 L 10,0 Z L 5,10", "M 5,5; L 10,0; Z; M 5,5; L 5,10; Z; E"},
        {u"M 5,5 L 10,0 z l 1,1", "M 5,5; L 10,0; Z; M 5,5; L 6,6; Z; E"},
        {u"M 5,5 L 10,0 Z m 1,1 l 1,1", "M 5,5; L 10,0; Z; M 6,6; L 7,7; Z; E"},
        {u"M 5,5 L 10,0 Z M 1,1 Z", "M 5,5; L 10,0; Z; M 1,1; Z; E"},
    });
}

TEST(PathInterpreter, Arcs) {
    // Coordinates a quarter unit off the grid keep every point clear of a
    // truncation edge.
    ExpectCases({
        // A quarter circle is one curve, with handles 4/3*tan(22.5 degrees) of the radius.
        {u"M 0.25,10.25 A 10,10 0 0 0 10.25,0.25", "M 0,10; C 0,10 5,10 10,5 10,0; Z; E"},
        {u"M 0.25,10.25 a 10,10 0 0 0 10,-10", "M 0,10; C 0,10 5,10 10,5 10,0; Z; E"},
        // The other sweep goes around the other centre.
        {u"M 0.25,10.25 A 10,10 0 0 1 10.25,0.25", "M 0,10; C 0,10 0,4 4,0 10,0; Z; E"},
        // The large arc of the same circle takes three quarters.
        {u"M 0.25,10.25 A 10,10 0 1 0 10.25,0.25",
         "M 0,10; C 0,10 0,15 4,20 10,20; C 10,20 15,20 20,15 20,10; C 20,10 20,4 15,0 10,0; Z; E"},
        // A radius of zero is a straight line; an arc to where it starts is nothing.
        {u"M 0,0 A 0,10 0 0 1 20,20 L 30,30", "M 0,0; L 20,20; L 30,30; Z; E"},
        {u"M 5,5 A 10,10 0 1 1 5,5 L 6,6", "M 5,5; L 6,6; Z; E"},
        // Radii too small grow to reach the end: a half circle over the chord.
        {u"M 0.25,10.25 A 1,1 0 0 1 20.25,10.25", "M 0,10; C 0,10 0,4 4,0 10,0; C 10,0 15,0 20,4 20,10; Z; E"},
        // Rotation: an ellipse turned by 90 degrees is the one with its radii swapped.
        {u"M 0.25,20.25 A 10,20 0 0 0 10.25,0.25", "M 0,20; C 0,20 5,20 10,11 10,0; Z; E"},
        {u"M 0.25,20.25 A 20,10 90 0 0 10.25,0.25", "M 0,20; C 0,20 5,20 10,11 10,0; Z; E"},
        // Repeated arcs, as real files write a circle.
        {u"M 0.25,10.25 A 10,10 0 0 0 10.25,0.25 10,10 0 0 0 20.25,10.25",
         "M 0,10; C 0,10 5,10 10,5 10,0; C 10,0 10,5 14,10 20,10; Z; E"},
    });
}

// Numbers take different ways through the reader by their length and form,
// and coordinates by their distance from an integer and from the 32-bit
// edges: each pair of lines must agree.
TEST(PathInterpreter, NumbersAndCoordinatesAtTheirEdges) {
    ExpectCases({
        // Whole numbers of 15 and 16 digits, a point after one, more than 19
        // digits with leading zeros before and after the point.
        {u"M 000000000000007,-000000000000005", "M 7,-5; Z; E"},
        {u"M 0000000000000007,-0000000000000005", "M 7,-5; Z; E"},
        {u"M 1,7. L 2,2", "M 1,7; Z; E"},
        {u"M 7.0,5.0", "M 7,5; Z; E"},
        {u"M 0000000000000000000012.5,0.0000000000000000000000000003e28", "M 12,3; Z; E"},
        {u"M 12.00000000000000000000000000001,2.99999999999999999999999999999", "M 12,3; Z; E"},
        // Within 1e-7 short of an integer away from zero a value counts as it,
        // on both sides of zero; a hair further it is truncated.
        {u"M 0.99999999,-0.99999999 L 0.9999998,-0.9999998", "M 1,-1; L 0,0; Z; E"},
        {u"M 0,0 h -0.1 -0.1 -0.1 -0.1 -0.1 -0.1 -0.1 -0.1 -0.1 -0.1",
         "M 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L 0,0; L -1,0; Z; E"},
        // Next to the 32-bit edges.
        {u"M 2147483646.9999998,-2147483647.5 L 2147483646.99999999,-2147483647.99999999",
         "M 2147483646,-2147483647; L 2147483647,-2147483648; Z; E"},
    });
}

// Absolute moves, lines and closes go their own short way, with whole
// numbers only at first and from the first other number on with the
// doubles too; each case leaves it at another place (inside a repeated
// command, after a close, at a relative command, at a number it does not
// take), and what follows must go on from the same points.
TEST(PathInterpreter, AbsoluteFormsAndWhereTheyLeaveTheShortWay) {
    ExpectCases({
        {u"M1,2V3H4Z", "M 1,2; L 1,3; L 4,3; Z; E"},
        {u"L 3,4 Z V 1", "L 3,4; Z; M 0,0; L 0,1; Z; E"},
        {u"M 1,1 Z M 2,2 Z", "M 1,1; Z; M 2,2; Z; E"},
        {u"M 1,2 3.5,4 5,6", "M 1,2; L 3,4; L 5,6; Z; E"},
        {u"M 0,0 H 1 2.5 3 V 4", "M 0,0; L 1,0; L 2,0; L 3,0; L 3,4; Z; E"},
        {u"M 1,2 L 3,4 l 1,1 H 9 v -2", "M 1,2; L 3,4; L 4,5; L 9,5; L 9,3; Z; E"},
        {u"M 5,5 H 10 Z h 1.5", "M 5,5; L 10,5; Z; M 5,5; L 6,5; Z; E"},
        {u"M 1,2 C 3,4 5,6 7,8", "M 1,2; C 1,2 3,4 5,6 7,8; Z; E"},
        // Fractions: the doubles go on where the points were truncated.
        {u"M 0.5,0.5 L 1.5,1.5 l 0.5,0.5", "M 0,0; L 1,1; L 2,2; Z; E"},
        {u"M 0.5,0.5 L 3,3 Z l 0.5,0.5", "M 0,0; L 3,3; Z; M 0,0; L 1,1; Z; E"},
        {u"M 1,1 H 2.5 V 3.5 h 0.5 v 0.5", "M 1,1; L 2,1; L 2,3; L 3,3; L 3,4; Z; E"},
        {u"M 1,2 L 3,4.5e1 5e-1,6", "M 1,2; L 3,45; L 0,6; Z; E"},
        {u"M 1,2 L 3,4. 5", "M 1,2; L 3,4; Z; E"},
        // Nine digits are the longest taken; more go the general way.
        {u"M 999999999,-999999999 L 1234567890,-1234567890 L 9999999999,0",
         "M 999999999,-999999999; L 1234567890,-1234567890; L 2147483647,0; Z; E"},
        {u"M -0,+5 L 007,-0", "M 0,5; L 7,0; Z; E"},
        {u"M 1e1,2 L 3.,4", "M 10,2; Z; E"},
        // Commas, and numbers cut by the end of the text.
        {u"M 1,2, 3,4 L 5,6,", "M 1,2; L 3,4; L 5,6; Z; E"},
        {u"M 1 , 2 L 3,,4", "M 1,2; Z; E"},
        {u"M 1,2 L 3", "M 1,2; Z; E"},
        {u"M 1,", "E"},
        {u"V", "E"},
    });
}

// A syntax error ends the interpretation: what was sent stays, and the path
// ends as every path does.
TEST(PathInterpreter, SyntaxErrorsEndTheText) {
    ExpectCases({
        {u"M 0,0 L 10,10 X 20,20", "M 0,0; L 10,10; Z; E"},
        {u"M 0,0 L 10,10 20", "M 0,0; L 10,10; Z; E"},
        {u"M 0,0 C 1,1 2,2", "M 0,0; Z; E"},
        {u"M 0,0 L 10,10,", "M 0,0; L 10,10; Z; E"},
        {u"M 0,0 L 10,,10", "M 0,0; Z; E"},
        {u"M 0,0 L", "M 0,0; Z; E"},
        {u"10,10 L 20,20", "E"},
        {u"M 1,1 Z 5,5", "M 1,1; Z; E"},
        {u"M 1,1 Z C 1", "M 1,1; Z; E"},
        {u"M 0,0 L 1e,5", "M 0,0; Z; E"},
        {u"F2 M 0,0 L 1,1", "E"},
        {u"M 0,0 F1 L 1,1", "M 0,0; Z; E"},
        {u"{StaticResource R0}", "E"},
        {u"M 0,0 L 5.,5", "M 0,0; Z; E"},
        {u"M 0,0 L - 5,5", "M 0,0; Z; E"},
    });
}

// Coordinates outside the 32-bit range saturate, NaN (infinity minus
// infinity) gives 0, and nothing of it upsets the arcs.
TEST(PathInterpreter, HugeNumbersSaturate) {
    ExpectCases({
        {u"M 1e10,-1e10 L 3e9,-3e9", "M 2147483647,-2147483648; L 2147483647,-2147483648; Z; E"},
        {u"M 1e400,0 l -1e400,0", "M 2147483647,0; L 0,0; Z; E"},
        {u"M 0,0 A 1e400,1 0 0 1 10,0", "M 0,0; L 10,0; Z; E"},
        {u"M 0,0 A 10,10 1e400 0 1 10,0", "M 0,0; L 10,0; Z; E"},
    });
}

TEST(PathInterpreter, AZeroInsideTheTextEndsIt) {
    std::u16string inner = std::u16string(u"M 1,1") + char16_t(0) + u" L 2,2";
    EXPECT_EQ(Describe(Emit(inner)), "M 1,1; Z; E");
}

// The scans stop at the terminating zero: a text without one, in a block of
// exactly its length, is not read past its end (nor at all).
TEST(PathInterpreter, ATextWithoutItsZeroIsNotRead) {
    const std::u16string text = u"M 1,1 L 2,2";
    std::vector<char16_t> units(text.begin(), text.end());
    PathRecord path{};
    path.data.text = units.data();
    path.data.length = static_cast<uint32_t>(units.size());
    PageRecord page{};
    Recording recording;
    EmitPath(&path, &page, recording.inst.get());
    EXPECT_EQ(Describe(recording.items), "E");
}

// The frame always holds: one SoPathBegin first, one SoPathEnd last, curves
// as begin/points/end, a close only with a figure open before it, work
// bounded by the text, and no allocation.
void CheckFrame(const std::u16string& text) {
    std::vector<Item> items = Emit(text);
    std::string printable;
    for (char16_t ch : text) printable += ch < 0x80 && ch >= 0x20 ? char(ch) : '?';
    ASSERT_GE(items.size(), 2u) << printable;
    ASSERT_EQ(items.front().code, SO_PATHBEGIN) << printable;
    ASSERT_EQ(items.back().code, SO_PATHEND) << printable;
    ASSERT_LE(items.size(), 2 * text.size() + 3) << printable;
    for (size_t i = 1; i + 1 < items.size(); i++) {
        const Item& item = items[i];
        ASSERT_TRUE(item.sizeOk) << printable;
        ASSERT_NE(item.code, SO_PATHBEGIN) << printable;
        ASSERT_NE(item.code, SO_PATHEND) << printable;
        if (item.code == SO_POLYBEGIN) {
            ASSERT_LT(i + 2, items.size() - 1) << printable;
            ASSERT_EQ(items[i + 1].code, SO_POLYPOINTS) << printable;
            ASSERT_EQ(items[i + 2].code, SO_POLYEND) << printable;
            i += 2;
        } else {
            ASSERT_TRUE(item.code == SO_MOVETO || item.code == SO_LINETO || item.code == SO_CLOSEFIGURE) << printable;
        }
    }
}

TEST(PathInterpreter, RandomAndMutatedTextsAlwaysEndWithACompleteFrame) {
    std::mt19937 random(20240611);
    const std::u16string alphabet = u"MmLlHhVvCcQqSsAaZzF0123456789012345678901234567890.,-+eE \t\n,,  ";
    const std::vector<std::u16string> seeds = {
        u"F1 M 103.757,98.7574 C 104.883,97.6321 106.409,97 108,97 L 685,97 Z",
        u"M 10,80 A 75,40 0 1 1 230,80 75,40  180 1 1 10,80",
        u"M 20,100 C 45,50 70,150 95,100 S 145,150 170,100 220,150 245,100",
        u"M10,4L0,8Q1,5.33 1,4Q1,2.67 0,0Z",
        u"F0 M 0, 0 L 816, 0 816, 1056 0, 1056Z",
        u"M 30,20 l 258.24,0 0,56.64 -258.24,0 Z m 1e3,-2E-2 h 5 v -.5 z",
    };
    long allocations = XpsHeapAllocationCount();
    for (int round = 0; round < 20000; round++) {
        std::u16string text;
        if (round % 2 == 0) {
            size_t length = random() % 80;
            for (size_t i = 0; i < length; i++) text += alphabet[random() % alphabet.size()];
        } else {
            text = seeds[random() % seeds.size()];
            int edits = 1 + random() % 6;
            for (int e = 0; e < edits && !text.empty(); e++) {
                size_t at = random() % text.size();
                switch (random() % 4) {
                    case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                    case 1: text.erase(at, 1 + random() % 4); break;
                    case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                    default: text[at] = char16_t(random() % 0x10000); break;
                }
            }
        }
        CheckFrame(text);
        if (HasFatalFailure()) return;
    }
    // Long texts: many repetitions and long numbers still end.
    std::u16string longText = u"M 0,0";
    for (int i = 0; i < 20000; i++) longText += u" a 1,1 0 1 1 1,1";
    CheckFrame(longText);
    CheckFrame(u"M " + std::u16string(70000, u'9') + u",1 L 2,2");
    EXPECT_EQ(XpsHeapAllocationCount(), allocations) << "the interpreter allocated";
}

}  // namespace
