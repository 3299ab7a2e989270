/** The "Your mail" section of the main page. */
export function MailSection() {
  return (
    <section class="card">
      <h2>Your mail</h2>
    </section>
  );
}
