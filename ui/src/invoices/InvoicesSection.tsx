/** The "Invoices" section of the main page. */
export function InvoicesSection() {
  return (
    <section class="card">
      <h2>Invoices</h2>
    </section>
  );
}
