import { useT } from '../i18n/react';

export default function PetApp() {
  const t = useT();
  return (
    <div className="pet-page">
      <div className="pet-body" role="img" aria-label={t('pet.label')} />
    </div>
  );
}
