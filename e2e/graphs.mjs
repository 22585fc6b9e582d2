// The graph the end-to-end cases run: the fake model's "Wave" hotkey fires its "Smile" hotkey.
const at = { x: 0, y: 0 };

export const WAVE_TO_SMILE_NODES = [
  { id: "trigger", type: "mox-hotkey-trigger", data: { moxHotkeyId: "hk-wave", label: "Wave" }, position: at },
  { id: "action", type: "mox-hotkey-action", data: { actionHotkeyId: "hk-smile", actionHotkeyDisplay: "Smile" }, position: at },
];

/** The page's stored instance record holding that graph, as its graph-instance store keeps it. */
export function storedWaveToSmile(id, nodes = WAVE_TO_SMILE_NODES) {
  return {
    instances: [
      {
        id,
        name: "wave back",
        lastModified: 1700000000000,
        isActive: true,
        nodes,
        edges: [{ id: "e1", source: "trigger", target: "action", sourceHandle: "trigger-out", type: "custom" }],
      },
    ],
    activeInstanceId: null,
  };
}

/** What VTube Studio sends when the user presses the fake model's "Wave" hotkey. */
export const WAVE_PRESSED = {
  hotkeyID: "hk-wave",
  hotkeyName: "Wave",
  hotkeyAction: "TriggerAnimation",
  hotkeyFile: "",
  hotkeyTriggeredByAPI: false,
  modelID: "fake-model-1",
  modelName: "Fake Model",
  isLive2DItem: false,
};
