#!/usr/bin/env python3
"""Where the X server drew each of the window's controls, told apart by colour.

  controlplaces.py stylesheet                    a Qt style sheet that fills each control with
                                                 a colour of its own (pagelark -stylesheet FILE)
  controlplaces.py check TAB PICTURE LEFT TOP    reads a picture of the screen (binary PPM) in
                                                 which the client area stands at LEFT, TOP and
                                                 the tab TAB (Program, Sites, About) is shown

The check compares the box each colour covers with the box its control's designed place and
size leave in sight, and fails for any control of another tab that shows at all. A control is
drawn above the ones listed before it, a tab's controls only within the tab control, and the
status bar above the tab control; a label whose box runs one pixel into the field below it
shows one row less. Text, ticks and the picture are drawn over the colours in colours of their
own, so only the edges of each box need stand in its colour.
"""
import colorsys
import sys

# name, tab (None: a control of the window itself), left, top, width, height in twips; tabs'
# controls from the tab control's top-left corner, the others from the client area's.
LAYOUT = [
    ("SSTab1", None, 0, 15, 5295, 2895),
    ("Label1", "Program", 480, 120, 3735, 255),
    ("Text1", "Program", 480, 360, 4575, 1335),
    ("Check1", "Program", 480, 1850, 2295, 255),
    ("Command1", "Program", 480, 2300, 4575, 375),
    ("Data1", "Sites", 480, 120, 2535, 300),
    ("Command2_0", "Sites", 3120, 120, 975, 300),
    ("Command2_1", "Sites", 4200, 120, 975, 300),
    ("Label2_0", "Sites", 480, 720, 3045, 255),
    ("Text2_0", "Sites", 480, 960, 3855, 285),
    ("Label2_1", "Sites", 480, 1320, 3015, 255),
    ("Text2_1", "Sites", 480, 1560, 3855, 285),
    ("Check2_1", "Sites", 480, 2040, 3855, 255),
    ("Check2_0", "Sites", 480, 2400, 3855, 255),
    ("Image1", "About", 480, 120, 1020, 750),
    ("Label3_0", "About", 1560, 360, 3495, 255),
    ("Label3_1", "About", 1560, 600, 2775, 255),
    ("Label3_2", "About", 480, 960, 4695, 855),
    ("Label3_3", "About", 480, 1840, 4695, 855),
    ("StatusBar1", None, 0, 2940, 5340, 270),
]
CLIENT_WIDTH, CLIENT_HEIGHT = 356, 214
TABS = ("Program", "Sites", "About")


def px(twips):
    """15 twips make one pixel, rounded half away from zero."""
    return (twips + 7) // 15


def colour(index):
    """Fully saturated hues, evenly apart: each has a channel at 255 and one at 0, so that text
    or a frame in black, white or a grey, blended into one at its edges, comes out as none."""
    red, green, blue = colorsys.hsv_to_rgb(index / len(LAYOUT), 1.0, 1.0)
    return bytes(round(c * 255) for c in (red, green, blue))


COLOURS = {name: colour(i) for i, (name, *_) in enumerate(LAYOUT)}


def stylesheet():
    rules = []
    for name, *_ in LAYOUT:
        fill = "#" + COLOURS[name].hex()
        if name == "SSTab1":
            # The tab control draws only its frame; its pages fill it, under its controls.
            rules.append("#SSTab1 > .QWidget { background: %s; }" % fill)
        elif name == "StatusBar1":
            # Its one panel fills the whole bar.
            rules.append("#StatusBar1, #StatusBar1_panel1 { border: none; background: %s; }"
                         % fill)
        elif name == "Data1":
            # Its buttons and caption fill all but its one-pixel frame, drawn in the colour too.
            rules.append("#Data1 { border: 1px solid %s; background: %s; }" % (fill, fill))
            rules.append("#Data1 > * { border: none; background: %s; }" % fill)
        else:
            rules.append("#%s { border: none; background: %s; }" % (name, fill))
    return "\n".join(rules) + "\n"


def designed_boxes(tab):
    """Each control of the window and of `tab`: the box of the pixels it leaves in sight."""
    owner = [[None] * CLIENT_WIDTH for _ in range(CLIENT_HEIGHT)]
    tab_control = None
    for name, on_tab, left, top, width, height in LAYOUT:
        if on_tab not in (None, tab):
            continue
        x0, y0 = px(left), px(top)
        x1, y1 = x0 + px(width), y0 + px(height)
        if on_tab:
            x0, y0 = x0 + tab_control[0], y0 + tab_control[1]
            x1, y1 = x1 + tab_control[0], y1 + tab_control[1]
            x0, y0 = max(x0, tab_control[0]), max(y0, tab_control[1])
            x1, y1 = min(x1, tab_control[2]), min(y1, tab_control[3])
        if name == "SSTab1":
            tab_control = (x0, y0, x1, y1)
        for y in range(max(y0, 0), min(y1, CLIENT_HEIGHT)):
            owner[y][max(x0, 0):min(x1, CLIENT_WIDTH)] = [name] * (min(x1, CLIENT_WIDTH) -
                                                                  max(x0, 0))
    return boxes_of(owner[y][x] for y in range(CLIENT_HEIGHT) for x in range(CLIENT_WIDTH))


def boxes_of(cells):
    """The box (left, top, width, height) of each name among `cells`, read row by row."""
    edges = {}
    for i, name in enumerate(cells):
        if name is None:
            continue
        x, y = i % CLIENT_WIDTH, i // CLIENT_WIDTH
        box = edges.setdefault(name, [x, y, x, y])
        box[0], box[1] = min(box[0], x), min(box[1], y)
        box[2], box[3] = max(box[2], x), max(box[3], y)
    return {name: (b[0], b[1], b[2] - b[0] + 1, b[3] - b[1] + 1) for name, b in edges.items()}


def read_ppm(path):
    """Width, height and the RGB bytes of a binary PPM with 8 bits a channel."""
    with open(path, "rb") as picture:
        data = picture.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit("%s: not a binary PPM with 8 bits a channel" % path)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def drawn_boxes(path, left, top):
    width, height, pixels = read_ppm(path)
    if left < 0 or top < 0 or left + CLIENT_WIDTH > width or top + CLIENT_HEIGHT > height:
        sys.exit("the client area at %d,%d is not all on the %dx%d screen"
                 % (left, top, width, height))
    names = {fill: name for name, fill in COLOURS.items()}
    cells = []
    for y in range(top, top + CLIENT_HEIGHT):
        row = pixels[(y * width + left) * 3:(y * width + left + CLIENT_WIDTH) * 3]
        cells.extend(names.get(row[x:x + 3]) for x in range(0, len(row), 3))
    return boxes_of(cells)


def shown(box):
    return "%dx%d at %d,%d" % (box[2], box[3], box[0], box[1]) if box else "nowhere"


def check(tab, path, left, top):
    designed = designed_boxes(tab)
    drawn = drawn_boxes(path, left, top)
    wrong = []
    for name, on_tab, *_ in LAYOUT:
        if on_tab not in (None, tab):
            if name in drawn:
                wrong.append("%s, of the %s tab, shows %s" % (name, on_tab, shown(drawn[name])))
        elif drawn.get(name) != designed[name]:
            wrong.append("%s shows %s, designed to show %s"
                         % (name, shown(drawn.get(name)), shown(designed[name])))
    for line in wrong:
        print(line)
    return not wrong


def main():
    if sys.argv[1:] == ["stylesheet"]:
        sys.stdout.write(stylesheet())
    elif len(sys.argv) == 6 and sys.argv[1] == "check" and sys.argv[2] in TABS:
        sys.exit(0 if check(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])) else 1)
    else:
        sys.exit(__doc__)


main()
