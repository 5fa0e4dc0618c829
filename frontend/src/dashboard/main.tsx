import { renderIntoRoot } from "../shared/page";
import "./main.css";
import { MainWindowApp } from "./MainWindowApp";

renderIntoRoot(<MainWindowApp />, "Main window root element was not found");
