#pragma once

#include <QRectF>
#include <QStringList>
#include <QtGlobal>

class QPainter;

// The symbols of graphic plans, drawn the same in the operator client and the configurator's plan
// editor. A symbol is named by its style byte: group (high nibble) 1 to 7 and variant (low nibble):
//   group 1, 2  zone symbols              group 5  readers (0) and exit buttons (1)
//   group 3     measured values of zones  group 6  relays and exits
//   group 4     a zone drawn by its value group 7  devices
// Group 0 draws the palette pictures of the part shapes (rectangle, ellipse 1, polygon 2); groups 8 to
// 15 a plain square. Coordinates are item coordinates around the symbol's centre, about 20 x 20.
//
// A symbol is drawn in three passes, each with the painter's current pen and brush: the body (colour
// one), the details (colour two: the marks, the value texts) and the outline. Where a detail is drawn
// with width 2, a copy of the current pen is widened for it alone. The value selects the variants that
// show a state: relays are on when it is neither 0 nor 2, readers take bits 1 (reader blocked) and 0
// (exit button blocked), group 4 draws a plus (35), a cross (45, 214) or a minus.
namespace PlanGlyphs {

// The bounding rectangle of a symbol: group 3 variant 2 (-26, -12, 52, 24), variant 4
// (-50, -25, 100, 50), any other (-11, -11, 22, 22).
QRectF bounds(quint8 group, quint8 variant);

// A relay or exit drawn as switched on: its value is neither 0 nor 2.
bool isOn(int value);

void drawBody(QPainter *painter, quint8 group, quint8 variant, int value);
// texts: the value texts of group 3 (variant 4 takes two, the upper and the lower line; variant 2 is
// right-aligned in the wide frame; every other variant centres the first); other groups take none.
void drawDetails(QPainter *painter, quint8 group, quint8 variant, int value, const QStringList &texts = {});
void drawOutline(QPainter *painter, quint8 group, quint8 variant, int value);

} // namespace PlanGlyphs
