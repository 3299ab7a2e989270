// A CSV file of unpaid invoices is imported in the Invoices section, which
// then shows what is overdue today with a total per currency.
import { check, scenario, section, shows, step } from './host_page.mjs';

scenario(async (page, d) => {
  const invoices = section(page, 'Invoices');
  await invoices.getByRole('button', { name: 'Import a CSV file' }).click();

  step('choose the file');
  await invoices.locator('input[type="file"]').setInputFiles(d.csv);
  await shows(invoices, `${d.fileName}: 4 lines. Check which column is which:`);
  // The guess is checked here; the required columns are named all the same.
  for (const [label, column] of [
    ['Invoice number', 'Invoice'],
    ['Customer email', 'Email'],
    ['Amount still owed', 'Amount'],
    ['Due date', 'Due'],
  ]) {
    // A label around a select names it with the chosen entry too.
    await invoices.getByLabel(new RegExp(`^${label}`)).selectOption({ label: column });
  }

  step('Import');
  await invoices.getByRole('button', { name: 'Import', exact: true }).click();
  await shows(invoices, 'Imported: 4 new, 0 updated.');
  await invoices.getByRole('button', { name: 'Done', exact: true }).click();

  step('overdue today');
  await invoices.getByRole('heading', { name: 'Overdue today' }).waitFor();
  await shows(invoices, '4 imported, 4 unpaid');
  await shows(invoices, '€150.00 (2) · $20.00 (1)');
  const rows = invoices.locator('table.runs tr');
  const texts = await rows.allInnerTexts();
  check(texts.length === 3, `three overdue invoices, got ${texts.length}`);
  const expected = [
    ['INV-1', 'Anna Berg', '€100.00', '10 days'],
    ['INV-3', 'Carl Dahl', '€50.00', '5 days'],
    ['INV-2', 'Bo Ek', '$20.00', '3 days'],
  ];
  expected.forEach((cells, i) => {
    for (const c of cells) check(texts[i].includes(c), `row ${i + 1} holds ${c}, got ${texts[i]}`);
  });
  check(!texts.join('\n').includes('INV-4'), 'the invoice due later is not overdue');

  step('the reminder stages');
  const stages = invoices.locator('.row', { hasText: 'days after the due date (friendly, firm, final)' });
  await stages.getByRole('textbox').fill('5,12, 30');
  await stages.getByRole('button', { name: 'Save', exact: true }).click();
  await shows(stages, 'Saved.');
  check((await stages.getByRole('textbox').inputValue()) === '5, 12, 30', 'the field rewritten from the answer');
});
