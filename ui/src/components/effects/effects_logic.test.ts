import { describe, expect, it } from "vitest";
import { activationOnValue, initialOpenCards, parseFavorites, pickedColor, visibleEffects, type Effect } from "./effects_logic";

const fx = (enumID: string, explanation: string, active = false): Effect => ({ enumID, explanation, effectIsActive: active, configEntries: [] });

describe("effect list", () => {
  const effects = [fx("Bloom", "Bloom", true), fx("Zoom", "Zoom"), fx("ColorGrading", "Color Grading", true)];
  const isOn = (e: Effect) => e.effectIsActive === true;
  const names = (list: Effect[]) => list.map((e) => e.enumID);

  it.each([
    ["BLOOM", "all", [], ["Bloom"]],
    ["grad", "all", [], ["ColorGrading"]],
    ["", "active", [], ["Bloom", "ColorGrading"]],
    ["", "inactive", [], ["Zoom"]],
    ["", "favorites", ["Zoom"], ["Zoom"]],
    ["", "all", ["Zoom"], ["Zoom", "Bloom", "ColorGrading"]],
  ] as const)("search %j with filter %s and favourites %j shows %j", (search, filter, favs, expected) => {
    expect(names(visibleEffects(effects, { search, filter, favorites: new Set(favs), isOn }))).toEqual(expected);
  });

  it("opens every card of a list of up to 10, none of a longer one or of the favourites", () => {
    const ten = Array.from({ length: 10 }, (_, i) => fx(`E${i}`, `E${i}`));
    expect(initialOpenCards(ten, "all")).toHaveLength(10);
    expect(initialOpenCards([...ten, fx("X", "X")], "all")).toEqual([]);
    expect(initialOpenCards(ten.slice(0, 2), "favorites")).toEqual([]);
  });

  it.each([
    [{ floatDefault: 0, floatMax: 2 }, "2"],
    [{ floatDefault: 0.7, floatMax: 2 }, "0.7"],
    [{ floatDefault: 0 }, "1"],
    [{}, "1"],
  ])("switches on the activation entry %j with %s", (entry, expected) => {
    expect(activationOnValue(entry)).toBe(expected);
  });

  it("keeps the current alpha digits of a colour with alpha, else FF", () => {
    expect(pickedColor("#0000ff", "FF000080", true)).toBe("0000ff80");
    expect(pickedColor("#0000ff", "FF000080", false)).toBe("0000ffFF");
    expect(pickedColor("#0000ff", "", true)).toBe("0000ffFF");
  });

  it.each([
    [null, []],
    ['["Bloom","Zoom"]', ["Bloom", "Zoom"]],
    ['["Bloom", 3, null]', ["Bloom"]],
    ['{"Bloom": true}', []],
    ["not json", []],
  ])("reads the stored favourites %j as %j", (stored, expected) => {
    expect([...parseFavorites(stored)]).toEqual(expected);
  });
});
