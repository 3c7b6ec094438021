// Path.Data geometry with the geometry option: each PathGeometry element
// draws what the equivalent Data text draws, through the same interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fidelity_test_page.h"

namespace {

using fidelity::Drawing;
using Items = std::vector<std::string>;

std::string GeometryPath(const std::string& geometry, const std::string& pathAttributes = "") {
    return "<Path" + pathAttributes + "><Path.Data>" + geometry + "</Path.Data></Path>";
}

TEST(FidelityGeometry, EachElementDrawsAsItsDataText) {
    struct Case {
        const char* what;
        std::string geometry;
        std::string data;
    };
    const Case cases[] = {
        {"PolyLineSegment, closed",
         "<PathGeometry><PathFigure StartPoint=\"10,10\" IsClosed=\"true\">"
         "<PolyLineSegment Points=\"20,10 20,20\"/></PathFigure></PathGeometry>",
         "M 10,10 L 20,10 20,20 Z"},
        {"PolyBezierSegment of two curves",
         "<PathGeometry><PathFigure StartPoint=\"0,0\"><PolyBezierSegment Points=\"10,0 10,10 0,10 -10,10 -10,0 0,0\"/>"
         "</PathFigure></PathGeometry>",
         "M 0,0 C 10,0 10,10 0,10 -10,10 -10,0 0,0"},
        {"PolyQuadraticBezierSegment",
         "<PathGeometry><PathFigure StartPoint=\"0,0\"><PolyQuadraticBezierSegment Points=\"30,0 30,30\"/>"
         "</PathFigure></PathGeometry>",
         "M 0,0 Q 30,0 30,30"},
        {"ArcSegment, large, clockwise, rotated",
         "<PathGeometry><PathFigure StartPoint=\"100,100\"><ArcSegment Point=\"150,120\" Size=\"40,25\" "
         "RotationAngle=\"30\" IsLargeArc=\"true\" SweepDirection=\"Clockwise\"/></PathFigure></PathGeometry>",
         "M 100,100 A 40,25 30 1 1 150,120"},
        {"ArcSegment with the defaults",
         "<PathGeometry><PathFigure StartPoint=\"0,0\"><ArcSegment Point=\"20,0\" Size=\"10,10\"/>"
         "</PathFigure></PathGeometry>",
         "M 0,0 A 10,10 0 0 0 20,0"},
        {"Figures text, then figures",
         "<PathGeometry Figures=\"F1 M 1,1 L 5,5\"><PathFigure StartPoint=\"7,7\" IsClosed=\"true\">"
         "<PolyLineSegment Points=\"8,8\"/></PathFigure></PathGeometry>",
         "F1 M 1,1 L 5,5 M 7,7 L 8,8 Z"},
        {"several segments and figures",
         "<PathGeometry><PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"5,0\"/>"
         "<PolyBezierSegment Points=\"6,1 7,2 8,3\"/><PolyLineSegment Points=\"9,9\"/></PathFigure>"
         "<PathFigure StartPoint=\"50,50\" IsClosed=\"false\"><PolyLineSegment Points=\"60,60\"/></PathFigure>"
         "</PathGeometry>",
         "M 0,0 L 5,0 C 6,1 7,2 8,3 L 9,9 M 50,50 L 60,60"},
        {"a figure without a start point starts at 0,0",
         "<PathGeometry><PathFigure><PolyLineSegment Points=\"5,5\"/></PathFigure></PathGeometry>", "M 0,0 L 5,5"},
        {"Points that are not numbers are not copied",
         "<PathGeometry><PathFigure StartPoint=\"1,1\"><PolyLineSegment Points=\"2,2 Z M 9,9\"/>"
         "<PolyLineSegment Points=\"3,3\"/></PathFigure></PathGeometry>",
         "M 1,1 L 3,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Items fromElements = Drawing(GeometryPath(c.geometry), fidelity::kGeometry);
        EXPECT_FALSE(fromElements.empty());
        EXPECT_EQ(fromElements, Drawing("<Path Data=\"" + c.data + "\"/>", fidelity::kGeometry));
    }
}

TEST(FidelityGeometry, ExplicitItems) {
    EXPECT_EQ(Drawing(GeometryPath("<PathGeometry><PathFigure StartPoint=\"0,0\"><PolyQuadraticBezierSegment "
                                   "Points=\"30,0 30,30\"/></PathFigure></PathGeometry>"),
                      fidelity::kGeometry),
              (Items{"MoveTo 0 0", "PolyPoints 0 0 20 0 30 10 30 30", "Close", "PathEnd"}));
    // The geometry's own transform, attribute or element, applies even
    // without the transforms option.
    const Items moved = {"MoveTo 101 52", "LineTo 102 54", "Close", "PathEnd"};
    EXPECT_EQ(Drawing(GeometryPath("<PathGeometry Transform=\"1,0,0,2,100,50\" Figures=\"M 1,1 L 2,2\"/>"),
                      fidelity::kGeometry),
              moved);
    EXPECT_EQ(Drawing(GeometryPath("<PathGeometry Figures=\"M 1,1 L 2,2\"><PathGeometry.Transform>"
                                   "<MatrixTransform Matrix=\"1,0,0,2,100,50\"/></PathGeometry.Transform>"
                                   "</PathGeometry>"),
                      fidelity::kGeometry),
              moved);
    // With transforms: the geometry's transform first, then the path's.
    EXPECT_EQ(Drawing(GeometryPath("<PathGeometry Transform=\"1,0,0,1,0,50\" Figures=\"M 0,0 L 10,0\"/>",
                                   " RenderTransform=\"2,0,0,2,0,0\""),
                      fidelity::kGeometry | fidelity::kTransforms),
              (Items{"MoveTo 0 100", "LineTo 20 100", "Close", "PathEnd"}));
}

TEST(FidelityGeometry, DataRules) {
    const std::string geometry = "<PathGeometry FillRule=\"EvenOdd\" Figures=\"M 1,1 L 2,2\"/>";
    // Off: a path with only Path.Data is not drawn, as before.
    EXPECT_EQ(Drawing(GeometryPath(geometry), 0), Items{});
    // A Data attribute keeps the precedence it always had.
    EXPECT_EQ(Drawing("<Path Data=\"M 7,7\">" + std::string("<Path.Data>") + geometry + "</Path.Data></Path>",
                      fidelity::kGeometry),
              (Items{"MoveTo 7 7", "Close", "PathEnd"}));
    // The first geometry with figures decides.
    EXPECT_EQ(Drawing(GeometryPath("<PathGeometry/>" + geometry + "<PathGeometry Figures=\"M 9,9\"/>"),
                      fidelity::kGeometry),
              (Items{"MoveTo 1 1", "LineTo 2 2", "Close", "PathEnd"}));
    // A PathGeometry inside a figure fails the path and ends the page, as it does without the option.
    const std::string broken = "<Path Data=\"M 3,3\"/>" +
                               GeometryPath("<PathGeometry><PathFigure><PathGeometry/></PathFigure></PathGeometry>") +
                               "<Path Data=\"M 4,4\"/>";
    EXPECT_EQ(Drawing(broken, fidelity::kGeometry), (Items{"MoveTo 3 3", "Close", "PathEnd"}));
    EXPECT_EQ(Drawing(broken, 0), Drawing(broken, fidelity::kGeometry));
}

// Open figures stay open when asked: only a Z (or IsClosed) closes a figure.
TEST(FidelityOpenFigures, OnlyTheTextClosesFigures) {
    const std::string open = "<Path Data=\"M 1,1 L 2,2 M 3,3 L 4,4 Z M 5,5 L 6,6\"/>";
    EXPECT_EQ(Drawing(open, fidelity::kOpenFigures),
              (Items{"MoveTo 1 1", "LineTo 2 2", "MoveTo 3 3", "LineTo 4 4", "Close", "MoveTo 5 5", "LineTo 6 6",
                     "PathEnd"}));
    EXPECT_EQ(Drawing(open, 0), (Items{"MoveTo 1 1", "LineTo 2 2", "MoveTo 3 3", "LineTo 4 4", "Close", "MoveTo 5 5",
                                      "LineTo 6 6", "Close", "PathEnd"}));
    EXPECT_EQ(Drawing(GeometryPath("<PathGeometry><PathFigure StartPoint=\"1,1\"><PolyLineSegment Points=\"2,2\"/>"
                                   "</PathFigure></PathGeometry>"),
                      fidelity::kGeometry | fidelity::kOpenFigures),
              (Items{"MoveTo 1 1", "LineTo 2 2", "PathEnd"}));
}

}  // namespace
