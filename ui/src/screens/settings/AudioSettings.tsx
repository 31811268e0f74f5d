import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import type { AppConfig, AudioDeviceInfo } from "../../native/types";
import { audioStore, useAudioStore } from "../../stores/audioStore";
import { readConfig, saveSection } from "./configSections";
import { Section, SelectField, SwitchRow } from "./fields";
import { MicLevelMeter } from "./MicLevelMeter";
import { codecOrder, CODECS, moveItem, type Codec } from "./settingsRules";

interface Device {
  id: string;
  name: string;
}

export function deviceLists(list: AudioDeviceInfo[] | null): { mics: Device[]; speakers: Device[] } {
  if (!list) return { mics: [{ id: "0", name: "Default Microphone" }], speakers: [{ id: "0", name: "Default Speaker" }] };
  const as = (d: AudioDeviceInfo) => ({ id: String(d.id), name: d.name });
  return { mics: list.filter((d) => d.input_count > 0).map(as), speakers: list.filter((d) => d.output_count > 0).map(as) };
}

type AudioSection = AppConfig["audio"];
const AUDIO_DEFAULTS: AudioSection = {
  input_device: null,
  output_device: null,
  echo_cancel: true,
  noise_suppression: true,
  auto_gain: false,
  codec_priority: CODECS.map((c) => c.id),
};

let saving: Promise<void> = Promise.resolve();

/**
 * Each choice is kept in the settings record's audio section at once. Saves run one after
 * another: two quick changes read-modify-writing the record side by side would lose the first.
 */
function keep(change: Partial<AudioSection>): Promise<void> {
  saving = saving.then(async () => {
    try {
      await saveSection("audio", (current) => ({ ...AUDIO_DEFAULTS, ...current, ...change }));
    } catch (e) {
      toast({ type: "error", title: "Failed to save", description: String(e) });
    }
  });
  return saving;
}

function DeviceSelect({ label, name, devices, value, onChange }: { label: string; name: string; devices: Device[]; value: string | null; onChange(id: string): void }) {
  return (
    <SelectField label={label} name={name} value={value ?? ""} onChange={(e) => onChange(e.target.value)}>
      {devices.map((d) => (
        <option key={d.id} value={d.id}>
          {d.name}
        </option>
      ))}
    </SelectField>
  );
}

export function AudioSettings() {
  const [devices, setDevices] = useState(() => deviceLists([]));
  const [audio, setAudio] = useState<AudioSection>(AUDIO_DEFAULTS);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const micId = useAudioStore((s) => s.selectedInputId);
  const speakerId = useAudioStore((s) => s.selectedOutputId);

  useEffect(() => {
    let gone = false;
    void (async () => {
      const [config, list] = await Promise.all([readConfig(), commands.listAudioDevices().catch(() => null)]);
      if (gone) return;
      const saved = { ...AUDIO_DEFAULTS, ...config?.audio };
      setAudio(saved);
      const lists = deviceLists(Array.isArray(list) ? list : null);
      setDevices(lists);
      const store = audioStore.getState();
      const pick = (saved: string | null, options: Device[]) => (saved !== null && options.some((d) => d.id === saved) ? saved : options[0]?.id ?? null);
      if (store.selectedInputId === null) store.setSelectedInputId(pick(saved.input_device, lists.mics));
      if (store.selectedOutputId === null) store.setSelectedOutputId(pick(saved.output_device, lists.speakers));
    })();
    return () => {
      gone = true;
    };
  }, []);

  const change = (patch: Partial<AudioSection>) => {
    setAudio((a) => ({ ...a, ...patch }));
    void keep(patch);
  };
  const codecs = codecOrder(audio.codec_priority);
  const reorder = (from: number, to: number) => change({ codec_priority: moveItem(codecs, from, to).map((c: Codec) => c.id) });

  return (
    <div data-panel="audio" className="flex flex-col gap-5">
      <Section title="Audio Devices">
        <DeviceSelect
          label="Microphone"
          name="microphone"
          devices={devices.mics}
          value={micId}
          onChange={(id) => {
            audioStore.getState().setSelectedInputId(id);
            void keep({ input_device: id });
          }}
        />
        <MicLevelMeter />
        <DeviceSelect
          label="Speaker"
          name="speaker"
          devices={devices.speakers}
          value={speakerId}
          onChange={(id) => {
            audioStore.getState().setSelectedOutputId(id);
            void keep({ output_device: id });
          }}
        />
        <Button variant="secondary" size="sm" className="self-start">
          Test Speaker
        </Button>
      </Section>
      <Section title="Audio Processing">
        <SwitchRow label="Echo Cancellation" on={audio.echo_cancel} onChange={(v) => change({ echo_cancel: v })} />
        <SwitchRow label="Noise Suppression" on={audio.noise_suppression} onChange={(v) => change({ noise_suppression: v })} />
        <SwitchRow label="Auto Gain Control" on={audio.auto_gain} onChange={(v) => change({ auto_gain: v })} />
      </Section>
      <Section title="Codec Priority">
        <p className="text-xs text-tertiary">Drag to reorder preference</p>
        <ol data-testid="codec-list" className="flex flex-col gap-1">
          {codecs.map((c, i) => (
            <li
              key={c.id}
              data-codec={c.id}
              draggable
              tabIndex={0}
              aria-label={`${c.name}, ${c.rate}, position ${i + 1}. Alt and the arrow keys move it.`}
              onDragStart={() => setDragFrom(i)}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                if (dragFrom !== null) reorder(dragFrom, i);
                setDragFrom(null);
              }}
              onKeyDown={(e) => {
                if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
                e.preventDefault();
                reorder(i, e.key === "ArrowUp" ? i - 1 : i + 1);
              }}
              className="flex cursor-grab items-center gap-3 rounded-md bg-elevated px-3 py-2 text-sm text-primary focus-visible:outline-2 focus-visible:outline-border-focus"
            >
              <span aria-hidden className="text-tertiary">
                ≡
              </span>
              <span className="flex-1">{c.name}</span>
              <span className="text-xs text-tertiary">{c.rate}</span>
            </li>
          ))}
        </ol>
      </Section>
    </div>
  );
}
