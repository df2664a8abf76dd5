import { describe, expect, it } from "vitest";
import { placeMenu } from "./MoveCopyMenu";

// A window of 1000 by 800; the button is 30 pixels tall with its right edge at 900 unless told.
const win = { width: 1000, height: 800 };
const at = (top: number, right = 900) => ({ top, bottom: top + 30, right });

describe("move or copy menu placement", () => {
  it.each([
    { name: "plenty of room below", button: at(100), height: 300, place: { left: 644, top: 134, maxHeight: 658 } },
    { name: "a short menu that fits below", button: at(650), height: 100, place: { left: 644, top: 684, maxHeight: 108 } },
    { name: "a pixel short below goes above", button: at(659), height: 100, place: { left: 644, bottom: 145, maxHeight: 647 } },
    { name: "near the bottom goes above, no taller than the room", button: at(700), height: 300, place: { left: 644, bottom: 104, maxHeight: 688 } },
    { name: "240 pixels below are enough for a tall menu", button: at(508), height: 600, place: { left: 644, top: 542, maxHeight: 250 } },
    { name: "in a low window the bigger room wins: below", button: at(175), height: 900, window: { width: 1000, height: 400 }, place: { left: 644, top: 209, maxHeight: 183 } },
    { name: "in a low window the bigger room wins: above", button: at(195), height: 900, window: { width: 1000, height: 400 }, place: { left: 644, bottom: 209, maxHeight: 183 } },
    { name: "kept 8 pixels from the left edge", button: at(100, 100), height: 100, place: { left: 8, top: 134, maxHeight: 658 } },
    { name: "kept 8 pixels from the right edge", button: at(100, 1200), height: 100, place: { left: 736, top: 134, maxHeight: 658 } },
  ])("$name", ({ button, height, window = win, place }) => {
    expect(placeMenu(button, height, window)).toEqual(place);
  });
});
