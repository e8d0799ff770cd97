/** The doctor view (#/doctor): checks, fixes, network table and the support bundle. */
export function DoctorView() {
  return null;
}
