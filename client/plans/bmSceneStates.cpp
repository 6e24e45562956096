// The plan scene's units in the states of their consoles.

#include "bmScene.h"

#include "PKUItem.h"

void bmScene::slotUpdateSh(ushort, ushort) {}
void bmScene::slotUpdateRd(ushort, ushort) {}
void bmScene::slotUpdateRl(ushort, ushort) {}
void bmScene::slotUpdatePart(ushort, ushort) {}
void bmScene::slotUpdateDev(ushort, uchar) {}
void bmScene::slotUpdateADC(ushort, ushort, uchar) {}
void bmScene::slotUpdateADCV(ushort, ushort, const QVariant &, uchar) {}
