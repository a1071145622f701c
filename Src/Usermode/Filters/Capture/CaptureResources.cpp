// The capture filter module's resources: the property page's title, its dialog and the logo.
#include "CaptureResources.h"

#include "User/Dialogs.h"
#include "User/Gdi.h"
#include "User/Resources.h"

namespace {

// Holds the static tables from which the capture module's property page is built: one string, one
// dialog with its controls, and two bitmaps drawn as rows of characters. Each kind has an entry
// array wrapped in a table with its count, and three exported functions at the end hand out the
// tables' addresses. The ids come from CaptureResources.h, which page code uses to reach the same
// controls.
const StringResource kStrings[] = {{IDS_CAPTURE_PAGE_TITLE, "PropertyPage"}};
// The count is computed from the array, so a string added above is included without another edit.
const StringTable kStringTable = {kStrings, sizeof(kStrings) / sizeof(kStrings[0])};

constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
constexpr DWORD kGroup = kShown | BS_GROUPBOX;
// WS_GROUP starts a new radio group. Windows clears the other automatic radio buttons of the same
// group when one is chosen, so the first button of each choice needs this style.
constexpr DWORD kFirstRadio = kShown | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON;
// Has no WS_GROUP, so the button joins the group opened before it. It must come after its
// kFirstRadio entry in the table, with no other WS_GROUP control between them.
constexpr DWORD kRadio = kShown | BS_AUTORADIOBUTTON;
constexpr DWORD kCheck = kShown | WS_TABSTOP | BS_AUTOCHECKBOX;
// WS_GROUP here also ends whatever group came before, keeping arrow keys from moving between a
// list and earlier controls. CBS_DROPDOWNLIST allows only choosing an entry, not typing one.
constexpr DWORD kList = kShown | WS_TABSTOP | WS_GROUP | CBS_DROPDOWNLIST;
constexpr DWORD kSlider = kShown | WS_TABSTOP | WS_GROUP;
constexpr DWORD kEdit = kShown | WS_TABSTOP | WS_BORDER;

// Each entry gives id, window class, text, style, then x, y, width and height. The order matters:
// it decides the tab sequence and where radio groups begin and end. Entries with IDC_STATIC share
// one id, so code cannot address them singly; a label that must change needs its own id, as
// IDC_HUE_LABEL has. The logo and the "Disable PREVIEW !" text lack WS_VISIBLE and therefore start
// hidden.
const DialogControl kPageControls[] = {
    {IDC_FRAME_GROUP, "BUTTON", "Framesettings", kGroup, 5, 5, 140, 110},
    {IDC_HORIZONTAL_GROUP, "BUTTON", "Horizontal", kGroup, 10, 15, 62, 40},
    {IDC_FULL_SIZE, "BUTTON", "Full Size", kFirstRadio, 15, 26, 52, 10},
    {IDC_HALF_SIZE, "BUTTON", "Half Size", kRadio, 15, 39, 52, 10},
    {IDC_VERTICAL_GROUP, "BUTTON", "Vertical", kGroup, 77, 15, 63, 40},
    {IDC_BOTH_FIELDS, "BUTTON", "Both Fields", kFirstRadio, 82, 26, 55, 10},
    {IDC_ONE_FIELD, "BUTTON", "One Field", kRadio, 82, 39, 55, 10},
    {IDC_CROPPING_GROUP, "BUTTON", "Cropping", kGroup, 10, 58, 62, 40},
    {IDC_CROP_NONE, "BUTTON", "No", kFirstRadio, 15, 69, 40, 10},
    {IDC_CROP_TV, "BUTTON", "TV", kRadio, 15, 82, 40, 10},
    {IDC_STATIC, "STATIC", "Framsize:", kShown, 80, 69, 50, 8},
    {IDC_FRAME_SIZE, "STATIC", "768 x 576", kShown, 80, 82, 55, 8},
    {IDC_STATIC, "BUTTON", "Quality", kGroup, 5, 118, 140, 45},
    {IDC_STATIC, "STATIC", "Compressionquality (1-100%)", kShown, 10, 129, 130, 8},
    {IDC_QUALITY, TRACKBAR_CLASSA, "", kSlider, 10, 141, 130, 15},
    {IDC_VIDEO_INPUT_GROUP, "BUTTON", "Video Input", kGroup, 150, 5, 145, 50},
    {IDC_STATIC, "STATIC", "Source:", kShown, 155, 19, 38, 8},
    {IDC_SOURCE, "COMBOBOX", "", kList, 195, 17, 95, 60},
    {IDC_STATIC, "STATIC", "Standard:", kShown, 155, 36, 38, 8},
    {IDC_STANDARD, "COMBOBOX", "", kList, 195, 34, 95, 60},
    {IDC_STATIC, "BUTTON", "Videoproperties", kGroup, 150, 58, 145, 80},
    {IDC_STATIC, "STATIC", "Brightness:", kShown, 155, 71, 38, 8},
    {IDC_BRIGHTNESS, TRACKBAR_CLASSA, "", kSlider, 195, 69, 70, 12},
    {IDC_BRIGHTNESS_EDIT, "EDIT", "", kEdit, 268, 69, 22, 12},
    {IDC_STATIC, "STATIC", "Contrast:", kShown, 155, 87, 38, 8},
    {IDC_CONTRAST, TRACKBAR_CLASSA, "", kSlider, 195, 85, 70, 12},
    {IDC_CONTRAST_EDIT, "EDIT", "", kEdit, 268, 85, 22, 12},
    {IDC_STATIC, "STATIC", "Saturation:", kShown, 155, 103, 38, 8},
    {IDC_SATURATION, TRACKBAR_CLASSA, "", kSlider, 195, 101, 70, 12},
    {IDC_SATURATION_EDIT, "EDIT", "", kEdit, 268, 101, 22, 12},
    {IDC_STATIC, "STATIC", "Sharpness:", kShown, 155, 119, 38, 8},
    {IDC_SHARPNESS, TRACKBAR_CLASSA, "", kSlider, 195, 117, 70, 12},
    {IDC_SHARPNESS_EDIT, "EDIT", "", kEdit, 268, 117, 22, 12},
    {IDC_NTSC_GROUP, "BUTTON", "NTSC Properties", kGroup, 150, 140, 145, 28},
    {IDC_HUE_LABEL, "STATIC", "Hue:", kShown, 155, 153, 38, 8},
    {IDC_HUE, TRACKBAR_CLASSA, "", kSlider, 195, 151, 70, 12},
    {IDC_HUE_EDIT, "EDIT", "", kEdit, 268, 151, 22, 12},
    {IDC_STATIC, "BUTTON", "Operation Mode [privat interface]", kGroup, 5, 172, 290, 60},
    {IDC_STATIC, "BUTTON", "Fieldorder", kGroup, 10, 182, 140, 45},
    {IDC_UPPER_FIELD_FIRST, "BUTTON", "Upper field first (default)", kFirstRadio, 15, 194, 130, 10},
    {IDC_LOWER_FIELD_FIRST, "BUTTON", "Lower field first (DV order)", kRadio, 15, 208, 130, 10},
    {IDC_STATIC, "BUTTON", "LoopThrough", kGroup, 155, 182, 135, 45},
    {IDC_VIDEO_LOOP, "BUTTON", "Video", kCheck, 160, 194, 45, 10},
    {IDC_AUDIO_LOOP, "BUTTON", "Audio", kCheck, 210, 194, 45, 10},
    {IDC_VTX_LOOP, "BUTTON", "Videotext", kCheck, 160, 208, 50, 10},
    {IDC_AGC, "BUTTON", "AGC", kCheck, 215, 208, 40, 10},
    {IDC_LOGO, "STATIC", "", WS_CHILD, 5, 236, 60, 24},
    {IDC_SETTINGS_LOCKED, "STATIC", "Disable PREVIEW !", WS_CHILD, 80, 242, 120, 10},
};
// The size of 300 x 264 has to enclose the controls: the widest group ends at 5 + 290 = 295 and
// the logo at 236 + 24 = 260.
const DialogResource kDialogs[] = {
    {IDD_CAPTURE_PAGE, "", kPageControls, sizeof(kPageControls) / sizeof(kPageControls[0]), 300, 264},
};
const DialogTable kDialogTable = {kDialogs, sizeof(kDialogs) / sizeof(kDialogs[0])};

// The logo: the halo of the mask brightens, the white of the small bitmap paints black.
const char* const kLogoMaskRows[] = {
    ".......................", ".###..########.#######.", ".###..#################", ".###..#################",
    ".###..#################", ".###..#################", ".###..########.########", ".#############.########",
    ".#############.########", ".#############.#######.",
};
// Nine rows of 22 characters, one column and one row less than the mask.
const char* const kLogoSmallRows[] = {
    "######################", "#.####.##.#.###.##..##", "#.####.##.#..#..#.##.#",
    "#.####.##.#.#.#.#.##.#", "#.####.##.#.###.#.##.#", "#.####.##.#.###.#.##.#",
    "#.####.##.#.###.#.##.#", "#....##..##.###.##..##", "######################",
};
// Width and height are written by hand and must match the rows: 23 characters by 10 strings, and
// 22 by 9. A row added or lengthened above needs its number changed here.
const BitmapResource kBitmaps[] = {
    {LOGO_MASK, 23, 10, kLogoMaskRows},
    {LOGO_SMALL, 22, 9, kLogoSmallRows},
};
const BitmapTable kBitmapTable = {kBitmaps, sizeof(kBitmaps) / sizeof(kBitmaps[0])};

}  // namespace

// The tables are private to this source, so these three functions are the way to them from
// outside. The pointers refer to static data: callers must not free them or use them once the
// module is unloaded.
extern "C" const StringTable* LumoModuleResources() { return &kStringTable; }
extern "C" const DialogTable* LumoModuleDialogs() { return &kDialogTable; }
extern "C" const BitmapTable* LumoModuleBitmaps() { return &kBitmapTable; }
