import type { CsvProblem } from './types';

/** The first ten lines that could not be read, and how many more there are. */
export function ProblemList({ problems, note }: { problems: CsvProblem[]; note: string }) {
  return (
    <>
      <p class="warn-text">{note}</p>
      <ul class="list">
        {problems.slice(0, 10).map((p, i) => (
          <li key={i} class="meta">
            Line {p.line}: {p.reason}
          </li>
        ))}
      </ul>
      {problems.length > 10 && <p class="meta">and {problems.length - 10} more.</p>}
    </>
  );
}
