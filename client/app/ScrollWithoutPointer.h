#pragma once

class QAbstractItemView;

// An item view answers every move of its vertical scroll bar by asking the display server where the
// pointer is (to find the item under a pointer that did not move; on X a round trip that waits for
// the server) and, at the end, by asking its model for more rows. A journal table scrolls to each new
// row, so that round trip came before the frame that showed a new alarm. This takes the reaction off a
// view whose model has no more rows to fetch and whose items show no hover: the item under the
// pointer is found again at the pointer's next move. False when the view had no such reaction.
bool scrollWithoutPointerQuery(QAbstractItemView *view);
