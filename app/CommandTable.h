#pragma once

#include <QString>
#include <Qt>

#include <functional>
#include <vector>

class QKeyEvent;

namespace orvane
{
class CMainFrame;

/// Command numbers of the main window. The program's own commands lie in
/// 32771 to 32870, and the operations of the registry that no command of
/// the table reaches get numbers from ID_FIRST_OPERATION to
/// ID_LAST_OPERATION (by their position in the registry); the rest are the
/// classic platform numbers that other tools and documentation use for the
/// same actions.
enum CommandId : int
{
  ID_FILE_OPEN_FILE = 32771,
  ID_OPTIONS_ACTOR_MODE = 32772,
  ID_PROCESS_ICP = 32773,
  ID_VIEW_SCALARBAR = 32774,
  ID_OPTIONS_OBJECT_PROPERTIES = 32775,
  ID_KEY_ACTOR_MODE = 32776,
  ID_KEY_CAMERA_MODE = 32777,
  ID_VIEW_SURFACE_VALUES = 32778,
  ID_NORMALS_CALCULATE = 32779,
  ID_FILE_SAVE_FILE = 32780,
  ID_OPTIONS_BACKGROUND_COLOR = 32781,
  ID_HELP_HELP = 32782,
  ID_KEY_HELP = 32783,
  ID_MANIPULATE_CUTPLANE = 32784,
  ID_KEY_CUT_PAINT_PICK = 32785,
  ID_PROCESS_FLIP_OBJECT = 32786,
  ID_FILE_LOAD_PLANE = 32787,
  ID_FILE_SAVE_PLANE = 32788,
  ID_FILE_CLOSE_ALL = 32789,
  ID_CREATE_CYLINDER = 32793,
  ID_CREATE_CUBE = 32794,
  ID_CREATE_SPHERE = 32795,
  ID_PROCESS_FLIP_PLANE = 32796,
  ID_FILE_SAVE_SCREENSHOT = 32797,
  ID_MANIPULATE_SUBDIVIDE = 32805,
  ID_MANIPULATE_DECIMATE = 32806,
  ID_FILE_EXPORT_SCENE = 32807,
  ID_PROCESS_FEATURE_EDGES = 32808,
  ID_CREATE_TRAPEZOID = 32809,
  ID_VIEW_AXES = 32810,
  ID_PROCESS_CONNECTIVITY = 32811,
  ID_PROCESS_COMPARE = 32812,
  ID_MANIPULATE_SMOOTH = 32813,
  ID_PROCESS_CLOSE_HOLES = 32815,
  ID_PROCESS_SCALAR_THRESHOLD = 32816,
  ID_PROCESS_FIND_CLOSEST_POINTS = 32817,
  ID_PROCESS_MERGE_POINTS = 32818,
  ID_MANIPULATE_MARKER_SPHERE = 32819,
  ID_KEY_MARKER_VALUE_UP = 32821,
  ID_KEY_MARKER_VALUE_DOWN = 32822,
  ID_OPTIONS_GRADIENT_BACKGROUND = 32824,
  ID_NORMALS_VISUALISE = 32827,
  ID_VIEW_ROTATE_CAMERA = 32828,
  ID_ANIMATE_MODES = 32830,
  ID_PROJECTING_SURFACE_ON_SURFACE = 32832,
  ID_CAMERA_FRONT = 32834,
  ID_CAMERA_BACK = 32835,
  ID_CAMERA_LEFT = 32836,
  ID_CAMERA_RIGHT = 32837,
  ID_CAMERA_TOP = 32838,
  ID_CAMERA_BOTTOM = 32839,
  ID_CAMERA_ISOMETRIC = 32840,
  ID_CAMERA_SAVE = 32841,
  ID_CAMERA_LOAD = 32842,
  ID_RECONSTRUCTION_MRF = 32844,
  ID_NORMALS_PCA = 32845,
  ID_PROCESS_RANDOM_RESAMPLING = 32846,
  ID_NORMALS_FROM_CAMERA = 32847,
  ID_PRESET_RAINBOW = 32849,
  ID_PRESET_BLUE_SKIN = 32850,
  ID_PRESET_GREY_BLUE = 32851,
  ID_PRESET_INVERSE_RAINBOW = 32852,
  ID_PRESET_DARK_GRAY_GOLDEN = 32853,
  ID_PRESET_HOT = 32854,
  ID_PRESET_BONE = 32855,
  ID_KEY_E = 32856,
  ID_KEY_Q = 32857,
  ID_KEY_MIRROR = 32858,
  ID_PROCESS_SUBSAMPLING = 32860,
  ID_KEY_CTRL_KEYPAD_PLUS = 32861,
  ID_KEY_KEYPAD_PLUS = 32862,
  ID_KEY_RIGHT = 32863,
  ID_KEY_KEYPAD_PLUS_2 = 32864,
  ID_KEY_RIGHT_2 = 32865,
  ID_KEY_MARKER_RADIUS_UP = 32866,
  ID_KEY_MARKER_RADIUS_DOWN = 32868,
  ID_PROCESS_MERGE_ALL_SETS = 32870,
  ID_PROCESS_CROP_BOX = 32871,
  ID_FILE_SAVE_LARGE_SCREENSHOT = 32872,
  ID_PROCESS_POINT_PAIRS = 32880,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  ID_FIRST_OPERATION = 33000,
  ID_LAST_OPERATION = 33999,
};

/// What the enable and tick rules look at, taken from the main window and
/// its view just before the rules run.
struct CShellState
{
  int NumberOfObjects = 0;         ///< N, objects in the scene
  int PlaneObject = -1;            ///< object the cut plane is on, -1 for none
  int MarkerObject = -1;           ///< object the marker sphere is on, -1 for none
  bool PlaneObjectCanUndo = false; ///< the plane object holds an undo copy
  bool ActorMode = false;
  bool Rotating = false;
  bool Animating = false;
  bool ScalarBarVisible = false;
  bool AxesVisible = false;
  bool GradientBackgroundVisible = false;
  bool ToolBarVisible = true;
  bool StatusBarVisible = true;
  int ColorPreset = 0;
};

using CommandRule = std::function<bool(const CShellState&)>;
using CommandHandler = std::function<void(CMainFrame&)>;

/// A key as the accelerator table sees it: the key on the keyboard and the
/// exact state of Shift, Ctrl and Alt. The plus and minus keys of the main
/// keyboard and the numeric-keypad plus have keys of their own below, since
/// Qt reports the character and not the key.
struct CKeyStroke
{
  int Key;                         ///< a Qt::Key or one of the keys below
  Qt::KeyboardModifiers Modifiers; ///< Shift, Ctrl and Alt only
};

/// Keys that Qt names by character; see AcceleratorKey.
enum AcceleratorKeys : int
{
  MainPlusKey = 0x01100001,   ///< the key that carries = and +
  MainMinusKey = 0x01100002,  ///< the key that carries - and _
  KeypadPlusKey = 0x01100003, ///< + on the numeric keypad
};

/// One command: its number, where it is offered, the keys that reach it and
/// what it does. A command without handler is always disabled; one without
/// enable rule is always enabled; one with a tick rule is shown checkable.
struct CCommand
{
  int Id;
  const char*
    Label; ///< menu text with '&' mnemonic and "\t" shortcut text; null for key-only commands
  const char* MenuPath;         ///< "&File" or "&Edit/Create"; null when no menu offers it
  std::vector<CKeyStroke> Keys; ///< accelerators, in the order they are tried
  CommandRule Enabled;
  CommandRule Ticked;
  CommandHandler Handler;
  const char* Prompt = nullptr; ///< status-bar text while highlighted
  bool SeparatorBefore = false; ///< a menu separator goes before the item
};

/// The whole command table in menu order; key-only commands come last.
const std::vector<CCommand>& CommandTable();

/// The row of a command, or null.
const CCommand* FindCommand(int id);

/// The command whose accelerator matches a key press, or 0. The first row
/// (in table order) with a matching key wins.
int FindAccelerator(const QKeyEvent& event);

/// The accelerator key of a key press: the plus, minus and keypad-plus keys
/// become the keys of AcceleratorKeys; modifiers other than Shift, Ctrl and
/// Alt are dropped.
CKeyStroke AcceleratorKey(const QKeyEvent& event);

/// The five toolbar buttons, in order, with their tooltips.
struct CToolbarButton
{
  int Id;
  const char* ToolTip;
  int Icon; ///< a QStyle::StandardPixmap, or one of the drawn icons below
};

/// Toolbar icons that the style does not offer and the program draws.
enum DrawnIcon : int
{
  ScreenshotIcon = -1, ///< a camera
  HelpIcon = -2,       ///< a question mark in a circle
};
const std::vector<CToolbarButton>& ToolbarButtons();

/// Qt's file-dialog filter for a list written as "Name|*.a;*.b|...||".
QString ToQtFilter(const char* list);
} // namespace orvane
