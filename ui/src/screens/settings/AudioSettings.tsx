import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { Section, SelectField, SwitchRow } from "../../components/form";
import { commands } from "../../native/api";
import type { AppConfig, AudioDeviceInfo } from "../../native/types";
import { audioStore, useAudioStore } from "../../stores/audioStore";
import { MicLevelMeter } from "./MicLevelMeter";
import { codecOrder, CODECS, moveItem, type Codec } from "./settingsRules";
import { useConfigSection } from "./useConfigSection";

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

const pickDevice = (saved: string | null, options: Device[]) => (saved !== null && options.some((d) => d.id === saved) ? saved : options[0]?.id ?? null);

function DeviceSelect({ label, name, devices, value, onChange }: { label: string; name: string; devices: Device[]; value: string | null; onChange(id: string): void }) {
  return <SelectField label={label} name={name} value={value ?? ""} onChange={onChange} choices={devices.map((d) => ({ value: d.id, label: d.name }))} />;
}

export function AudioSettings() {
  // Each choice is kept in the settings record's audio section at once.
  const { form: audio, setForm: setAudio, loaded, keep } = useConfigSection("audio", AUDIO_DEFAULTS, (stored) => ({ ...AUDIO_DEFAULTS, ...stored }));
  const [devices, setDevices] = useState<{ mics: Device[]; speakers: Device[] } | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const micId = useAudioStore((s) => s.selectedInputId);
  const speakerId = useAudioStore((s) => s.selectedOutputId);

  useEffect(() => {
    let gone = false;
    commands.listAudioDevices().then(
      (list) => !gone && setDevices(deviceLists(Array.isArray(list) ? list : null)),
      () => !gone && setDevices(deviceLists(null)),
    );
    return () => {
      gone = true;
    };
  }, []);

  // Once both the stored choice and the devices are known, a device not chosen yet takes the
  // stored one when it is there, else the first.
  useEffect(() => {
    if (!loaded || !devices) return;
    const store = audioStore.getState();
    if (store.selectedInputId === null) store.setSelectedInputId(pickDevice(audio.input_device, devices.mics));
    if (store.selectedOutputId === null) store.setSelectedOutputId(pickDevice(audio.output_device, devices.speakers));
    // Picked once, from what was stored when the panel opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, devices]);

  const keepChange = (patch: Partial<AudioSection>) => void keep((current) => ({ ...AUDIO_DEFAULTS, ...current, ...patch }));
  const change = (patch: Partial<AudioSection>) => {
    setAudio((a) => ({ ...a, ...patch }));
    keepChange(patch);
  };
  const shown = devices ?? deviceLists([]);
  const chooseMic = (id: string) => {
    audioStore.getState().setSelectedInputId(id);
    keepChange({ input_device: id });
  };
  const chooseSpeaker = (id: string) => {
    audioStore.getState().setSelectedOutputId(id);
    keepChange({ output_device: id });
  };
  const codecs = codecOrder(audio.codec_priority);
  const reorder = (from: number, to: number) => change({ codec_priority: moveItem(codecs, from, to).map((c: Codec) => c.id) });

  return (
    <div data-panel="audio" className="flex flex-col gap-5">
      <Section title="Audio Devices">
        <DeviceSelect label="Microphone" name="microphone" devices={shown.mics} value={micId} onChange={chooseMic} />
        <MicLevelMeter />
        <DeviceSelect label="Speaker" name="speaker" devices={shown.speakers} value={speakerId} onChange={chooseSpeaker} />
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
