import { Filter as FilterIcon, Palette, Search, Sparkles } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { useColumnCount } from "../../hooks/useColumnCount";
import { moxService } from "../../services/mox_service";
import { Switch } from "../ConnectionControls";
import { ColumnSelector, MasonryGrid, PanelEntrance, PresetSheet, SectionHeader, SmallSelect, type TabPanelProps } from "../tabs/panel_parts";
import { EffectItem } from "./EffectItem";
import {
  FAVORITES_KEY,
  activationEntry,
  activationOnValue,
  effectId,
  initialOpenCards,
  isShownOn,
  parseFavorites,
  visibleEffects,
  type ConfigEntry,
  type Effect,
  type Filter,
  type ShownState,
} from "./effects_logic";
import { VFXPresets, type PostProcessingData } from "./VFXPresets";

export const DISABLE_ALL_SETTLE_MS = 400;
const MAX_PENDING_SWITCHES = 32;
const FILTERS: Filter[] = ["all", "active", "inactive", "favorites"];

function readFavorites(): Set<string> {
  try {
    return parseFavorites(localStorage.getItem(FAVORITES_KEY));
  } catch {
    return new Set();
  }
}

function useFavorites() {
  const [favorites, setFavorites] = useState(readFavorites);
  const toggle = useCallback((id: string) => {
    setFavorites((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      try {
        localStorage.setItem(FAVORITES_KEY, JSON.stringify([...next]));
      } catch (error) {
        console.warn("Failed to save favourite effects:", error);
      }
      return next;
    });
  }, []);
  return { favorites, toggle };
}

/** The post-processing list while the tab is open: asked for once per connection, refreshed on every event. */
function usePostProcessing(isConnected: boolean) {
  const [data, setData] = useState<PostProcessingData | null>(moxService.postProcessingData);
  const requested = useRef(false);
  useEffect(() => {
    const onUpdated = (d: PostProcessingData) => setData(d);
    const onEvent = () => moxService.requestPostProcessingList();
    moxService.on("postProcessingUpdated", onUpdated);
    moxService.on("postProcessingEvent", onEvent);
    return () => {
      moxService.off("postProcessingUpdated", onUpdated);
      moxService.off("postProcessingEvent", onEvent);
    };
  }, []);
  useEffect(() => {
    if (!isConnected) {
      setData(null);
      requested.current = false;
      return;
    }
    console.log("Initializing VFX effect state");
    if (requested.current) return;
    requested.current = true;
    console.log("Requesting initial post-processing data");
    moxService.requestPostProcessingList();
  }, [isConnected]);
  return data;
}

export function EffectsTab({ isConnected }: TabPanelProps) {
  const { t } = useTranslation();
  const data = usePostProcessing(isConnected);
  const effects = useMemo(() => (Array.isArray(data?.effects) ? (data.effects as Effect[]) : []), [data]);
  const { columns, setColumns, breakpoints } = useColumnCount("vfx", 3);
  const { favorites, toggle: toggleFavorite } = useFavorites();
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [open, setOpen] = useState<string[]>([]);
  const [disabling, setDisabling] = useState(false);
  const [shownState, setShownState] = useState<ShownState>(() => new Map());
  const filterKey = useRef<string | null>(null);
  const disableTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (disableTimer.current && clearTimeout(disableTimer.current)), []);

  useEffect(() => {
    if (isConnected) return;
    setOpen([]);
    setShownState(new Map());
    filterKey.current = null;
  }, [isConnected]);

  // An empty shown state takes what VTube Studio reports as active, but not from a list that an
  // applied preset has already made stale.
  const staleData = useRef<PostProcessingData | null>(null);
  useEffect(() => {
    if (shownState.size > 0 || effects.length === 0 || disabling || data === staleData.current) return;
    const reported = effects.filter((e) => e.effectIsActive === true);
    if (reported.length > 0) setShownState(new Map(reported.map((e) => [effectId(e), true])));
  }, [data, effects, shownState, disabling]);

  const isOn = useCallback((e: Effect) => isShownOn(e, shownState, disabling), [shownState, disabling]);
  const shown = useMemo(() => visibleEffects(effects, { search, filter, favorites, isOn }), [effects, search, filter, favorites, isOn]);
  const onCount = effects.filter(isOn).length;

  useEffect(() => {
    if (effects.length === 0 || disabling) return;
    const key = `${filter}-${search}`;
    if (filterKey.current === key) return;
    filterKey.current = key;
    setOpen(initialOpenCards(shown, filter));
  }, [effects.length, filter, search, shown, disabling]);

  const update = (options: Record<string, unknown>): string | null => {
    if (!isConnected) {
      console.warn("Cannot update post-processing: not connected to MOX");
      return null;
    }
    console.log("Updating post-processing with config:", options);
    return moxService.updatePostProcessing(options) ?? null;
  };

  // A switch shows its new state at once; when VTube Studio refuses it, the shown state goes back.
  const pendingSwitches = useRef(new Map<string, { effect: Effect; before: boolean | undefined }>());
  useEffect(() => {
    const onRefused = (refusal: { requestID: string; message: string }) => {
      const pending = pendingSwitches.current.get(refusal.requestID);
      if (!pending) return;
      pendingSwitches.current.delete(refusal.requestID);
      const id = effectId(pending.effect);
      setShownState((old) => {
        const next = new Map(old);
        if (pending.before === undefined) next.delete(id);
        else next.set(id, pending.before);
        return next;
      });
      const name = typeof pending.effect.explanation === "string" ? pending.effect.explanation : id;
      console.warn(`VTube Studio refused to switch ${id}:`, refusal.message);
      toast.error(t("vfx.switchRefused", { name, reason: refusal.message }));
    };
    moxService.on("postProcessingRefused", onRefused);
    return () => void moxService.off("postProcessingRefused", onRefused);
  }, [t]);
  useEffect(() => {
    if (!isConnected) pendingSwitches.current.clear();
  }, [isConnected]);
  const currentOn = data ? data.active === true : true;

  const setSetting = (effect: Effect, entry: ConfigEntry, value: string) =>
    update({
      postProcessingOn: currentOn,
      setPostProcessingValues: true,
      postProcessingValues: [{ configID: entry.enumID, configValue: value }],
      postProcessingFadeTime: 0,
      setAllOtherValuesToDefault: false,
      usingRestrictedEffects: effect.effectIsRestricted === true,
    });

  const switchEffect = (effect: Effect, on: boolean) => {
    const before = shownState.get(effectId(effect));
    setShownState((old) => new Map(old).set(effectId(effect), on));
    const entry = activationEntry(effect);
    if (!entry) return;
    const requestID = update({
      postProcessingOn: currentOn,
      setPostProcessingValues: true,
      postProcessingValues: [{ configID: entry.enumID, configValue: on ? activationOnValue(entry) : "0" }],
      postProcessingFadeTime: 0.1,
      setAllOtherValuesToDefault: false,
      usingRestrictedEffects: effect.effectIsRestricted === true,
    });
    if (requestID === null) return;
    // Accepted switches get no answer the tab hears: only the latest few are kept.
    const pending = pendingSwitches.current;
    pending.set(requestID, { effect, before });
    if (pending.size > MAX_PENDING_SWITCHES) pending.delete(pending.keys().next().value!);
  };

  const disableAll = () => {
    console.log("Disabling all post-processing effects");
    setDisabling(true);
    setShownState(new Map());
    update({ setPostProcessingValues: true, postProcessingValues: [], postProcessingFadeTime: 0.3, setAllOtherValuesToDefault: true });
    if (disableTimer.current) clearTimeout(disableTimer.current);
    disableTimer.current = setTimeout(() => {
      setShownState(new Map());
      setDisabling(false);
    }, DISABLE_ALL_SETTLE_MS);
  };

  // A preset returns every other setting to its default, so switched states no longer hold.
  const presetApplied = () => {
    staleData.current = data;
    setShownState(new Map());
  };

  if (!isConnected) return null;

  const filterLabel = (f: Filter) => {
    switch (f) {
      case "all":
        return t("vfx.allEffects");
      case "active":
        return `${t("vfx.activeOnly")} (${onCount})`;
      case "inactive":
        return `${t("vfx.inactiveOnly")} (${effects.length - onCount})`;
      case "favorites":
        return `${t("vfx.favoritesOnly")} (${favorites.size})`;
    }
  };

  return (
    <PanelEntrance className="flex flex-col gap-4">
      <SectionHeader
        icon={<Sparkles className="size-5" />}
        title={t("vfx.title")}
        titleBadge={
          <span className="rounded-full bg-theme-500 px-2 text-sm text-white" data-testid="effects-on-count">
            {onCount}
          </span>
        }
      >
        <ColumnSelector value={columns} onChange={setColumns} />
        <button
          type="button"
          title={t("vfx.disableAllTooltip")}
          disabled={onCount === 0}
          onClick={disableAll}
          className="rounded bg-red-600 px-3 py-1 text-sm text-white disabled:opacity-50"
        >
          {t("vfx.disableAll")}
        </button>
        <Switch checked={data?.active === true} disabled={data?.supported !== true} onChange={(on) => update({ postProcessingOn: on, setPostProcessingValues: false })} label={t("vfx.title")} />
      </SectionHeader>
      <div className="flex items-center gap-2">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2 size-4 -translate-y-1/2 text-muted-foreground" />
          <input
            type="search"
            value={search}
            placeholder={t("vfx.searchEffects")}
            onChange={(e) => setSearch(e.target.value)}
            className="w-full rounded-md border py-1.5 pr-2 pl-8 text-sm"
          />
        </div>
        <FilterIcon className="size-4" />
        <SmallSelect
          label={t("vfx.allEffects")}
          value={filter}
          onChange={(v) => setFilter(v as Filter)}
          display={filter.charAt(0).toUpperCase() + filter.slice(1)}
          choices={FILTERS.map((f) => ({ value: f, label: filterLabel(f) }))}
        />
      </div>
      {data?.supported === true &&
        (shown.length > 0 ? (
          <MasonryGrid breakpoints={breakpoints}>
            {shown.map((effect) => {
              const id = effectId(effect);
              return (
                <EffectItem
                  key={id}
                  effect={effect}
                  isOn={isOn(effect)}
                  isOpen={open.includes(id)}
                  isFavorite={favorites.has(id)}
                  isConnected={isConnected}
                  onToggleOpen={() => setOpen((o) => (o.includes(id) ? o.filter((x) => x !== id) : [...o, id]))}
                  onToggleFavorite={() => toggleFavorite(id)}
                  onSwitch={(on) => switchEffect(effect, on)}
                  onSetting={(entry, value) => setSetting(effect, entry, value)}
                />
              );
            })}
          </MasonryGrid>
        ) : (
          <div className="flex flex-col items-center gap-2 py-12 text-center" data-testid="effects-empty">
            <Palette className="size-10 text-muted-foreground" />
            <p className="font-medium">{t("vfx.noEffectsFound")}</p>
            <p className="text-sm text-muted-foreground">{search || filter !== "all" ? t("vfx.adjustSearchFilter") : t("vfx.noEffectsAvailable")}</p>
          </div>
        ))}
      <PresetSheet title={t("vfx.effectPresets")}>
        <VFXPresets isConnected={isConnected} data={data} onApplied={presetApplied} />
      </PresetSheet>
    </PanelEntrance>
  );
}
