/** The "Waiting for your OK" section of the main page. */
export function ApprovalsSection() {
  return (
    <section class="card">
      <h2>Waiting for your OK</h2>
    </section>
  );
}
