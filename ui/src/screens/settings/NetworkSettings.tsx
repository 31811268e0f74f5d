import { Button } from "../../components/Button";
import { Form, Section, SubmitRow, SwitchRow, TextField } from "../../components/form";
import { hasErrors, NETWORK_DEFAULTS, networkErrors, networkFormFrom, networkSection, PORT_DEFAULTS, readPort, type NetworkForm } from "./settingsRules";
import { useConfigSection } from "./useConfigSection";

export function NetworkSettings() {
  const { form, setForm, busy, save } = useConfigSection("network", (): NetworkForm => ({ ...NETWORK_DEFAULTS }), networkFormFrom);
  const errors = networkErrors(form);
  const text = (k: "stun_server" | "turn_server" | "turn_username" | "turn_password") => ({
    value: form[k],
    onChange: (v: string) => setForm((f) => ({ ...f, [k]: v })),
  });
  const port = (k: "sip_port" | "rtp_port_min" | "rtp_port_max") => ({
    value: String(form[k]),
    inputMode: "numeric" as const,
    error: errors[k],
    onChange: (v: string) => setForm((f) => ({ ...f, [k]: readPort(v, PORT_DEFAULTS[k]) })),
  });

  return (
    <Form data-panel="network" onSubmit={() => !hasErrors(errors) && void save(() => networkSection(form), "Network settings saved")}>
      <Section title="NAT Traversal">
        <SwitchRow label="Enable ICE" on={form.enable_ice} onChange={(enable_ice) => setForm((f) => ({ ...f, enable_ice }))} />
        <TextField label="STUN Server" name="stun-server" placeholder="stun:stun.example.com:3478" {...text("stun_server")} />
      </Section>
      <Section title="TURN Relay">
        <TextField label="TURN Server" name="turn-server" placeholder="turn:turn.example.com:3478" {...text("turn_server")} />
        <TextField label="Username" name="turn-username" placeholder="username" {...text("turn_username")} />
        <TextField label="Password" name="turn-password" type="password" placeholder="password" autoComplete="off" {...text("turn_password")} />
      </Section>
      <Section title="Ports">
        <div className="grid grid-cols-2 gap-3">
          <TextField label="SIP Port" name="sip-port" placeholder="5060" {...port("sip_port")} />
          <div />
          <TextField label="RTP Port Min" name="rtp-port-min" placeholder="10000" {...port("rtp_port_min")} />
          <TextField label="RTP Port Max" name="rtp-port-max" placeholder="20000" {...port("rtp_port_max")} />
        </div>
      </Section>
      <SubmitRow busy={busy}>
        <Button variant="secondary" onClick={() => setForm({ ...NETWORK_DEFAULTS })}>
          Reset Defaults
        </Button>
      </SubmitRow>
    </Form>
  );
}
