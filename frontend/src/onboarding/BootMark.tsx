/** The app's mark, as the static splash of the entry document draws it. */
export function BootMark() {
  return (
    <div className="boot-logo">
      <svg width="44" height="44" viewBox="0 0 44 44" fill="none" aria-hidden="true">
        <path d="M9 11 L22 34 L35 11" stroke="currentColor" strokeWidth="4.5" strokeLinecap="round" strokeLinejoin="round" />
        <circle cx="22" cy="11" r="3" fill="currentColor" />
      </svg>
    </div>
  );
}
