// The page's one set of form pieces: every form is built from these.
export { CheckboxField } from "./CheckboxField";
export { Form, FormSection, SubmitRow, type FormSectionProps } from "./Form";
export { FieldError, Labelled } from "./Labelled";
export { Card, Section, SectionHeader } from "./Section";
export { choices, Select, SelectField, type Choice } from "./SelectField";
export { SwitchRow, ToggleSwitch, type ToggleSwitchProps } from "./Switch";
export { TextField, type TextFieldProps } from "./TextField";
export { useBusy } from "./useBusy";
export { useFormValues } from "./useFormValues";
