import { texts } from './texts';

export function WelcomeCard() {
  return (
    <section class="card">
      <h2>{texts.welcomeHeading}</h2>
      <p>{texts.welcomeText}</p>
      <p class="meta">{texts.welcomeNote}</p>
    </section>
  );
}
