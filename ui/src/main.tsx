import { render } from 'preact';
import { App } from './App';
import { watchAim } from './lib/aim';
import './style.css';

watchAim();
render(<App />, document.getElementById('root')!);
