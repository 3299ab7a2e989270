import { AiSection } from '../ai/AiSection';
import { MailSection } from '../mail/MailSection';
import { PhoneSection } from '../phone/PhoneSection';
import { WelcomeCard } from './WelcomeCard';
import { DryRunCard } from './DryRunCard';
import { SwitchOnCard } from './SwitchOnCard';
import type { Step } from './steps';
import { texts } from './texts';

/**
 * What a step shows. Only the current step's content is on the page, so
 * leaving a step drops its state and stops its timers (the dry run's watching
 * among them), and the sections start afresh each time their step is entered.
 */
export function StepContent({ step, onFinish }: { step: Step; onFinish: () => Promise<void> }) {
  switch (step) {
    case 1:
      return <WelcomeCard />;
    case 2:
      return (
        <>
          <p class="meta">{texts.aiNote}</p>
          <AiSection />
        </>
      );
    case 3:
      return (
        <>
          <p class="meta">
            {texts.mailNoteBefore}
            <b>{texts.mailNoteBold}</b>
            {texts.mailNoteAfter}
          </p>
          <MailSection />
        </>
      );
    case 4:
      return (
        <>
          <p class="meta">{texts.phoneNote}</p>
          <PhoneSection />
        </>
      );
    case 5:
      return <DryRunCard />;
    default:
      return <SwitchOnCard onFinish={onFinish} />;
  }
}
