// The downloader's skin: every picture of the main dialog, drawn in code.
//
// The pictures are addressed by resource id, as the dialog and the controls know
// them. Button and check-box pictures are opaque and use magenta (0xFF00FF) where
// they are to be transparent; the bitmap button cuts that colour away. Everything is
// drawn on first use and kept for the process's lifetime.
//
// GUI thread only, and only once the QApplication exists: the captions need the
// font database.
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QStringList>

enum SkinResource : int {
  kSkinIcon = 128,  // the program's icon

  kSkinChangeFolderHover = 164,
  kSkinChangeFolderNormal = 165,
  kSkinChangeFolderDisabled = 166,
  kSkinSpareHover = 168,  // a button the dialog keeps hidden
  kSkinSpareNormal = 169,
  kSkinSpareDisabled = 170,
  kSkinCloseNormal = 171,
  kSkinCloseDisabled = 172,
  kSkinCloseHover = 173,
  kSkinStartNormal = 174,
  kSkinStartDisabled = 175,
  kSkinStartHover = 176,
  kSkinCheckUnchecked = 177,
  kSkinCheckChecked = 178,
  kSkinProgressFile = 179,  // fill of the current-file bar
  kSkinProgressJob = 180,   // fill of the whole-job bar
  kSkinFrameTop = 181,      // 748 x 21 at the top of the dialog
  kSkinFrameBottom = 182,   // 748 x 21 at the bottom
  kSkinFrameLeft = 183,     // 21 x 396 on the left, below the top bar
  kSkinPanel = 184,         // 385 x 396 right panel with the value captions
  kSkinStopHover = 191,
  kSkinStopNormal = 192,
  kSkinStopDisabled = 193,
  kSkinRunHover = 197,
  kSkinRunDisabled = 198,
  kSkinRunNormal = 199,
  kSkinGraphBackground = 200,  // 342 x 69 behind the speed graph
};

// The picture for a bitmap resource id; a null pixmap for an id the skin lacks.
QPixmap LoadSkinBitmap(int id);

// The program's icon (kSkinIcon) in the sizes a desktop asks for; a null icon for
// any other id.
QIcon LoadSkinIcon(int id);

// The icon drawn at one size, for installing it as a file.
QPixmap RenderSkinIcon(int size);

// Every bitmap id the skin has, ascending.
QList<int> SkinBitmapIds();

// The font family for every Chinese text of the product: one with Traditional
// Chinese glyph forms, first in the list so that Qt does not settle for another
// CJK face with Japanese forms.
QStringList SkinFontFamilies();
